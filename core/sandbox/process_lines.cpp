// A program's output, line by line.
#include "core/sandbox/process_lines.h"

#include <signal.h>

#include <exception>

#include "core/base/logger.h"
#include "core/sandbox/sandbox_denial.h"

namespace pierwick {

namespace {

const Logger logger("sandbox");

}  // namespace

std::shared_ptr<ProcessLines> ProcessLines::start(const asio::any_io_executor& executor,
                                                  const std::vector<std::string>& argv,
                                                  const Environment& environment) {
  std::shared_ptr<SpawnedProcess> process;
  try {
    process = ProcessLauncher::launch(executor, argv, "/", environment, true);
  } catch (const std::exception& error) {
    // The lines are a help, not a need: without the program there are simply none.
    logger.error("could not read the output of {}: {}", argv.empty() ? "" : argv.front(),
                 error.what());
  }
  return std::shared_ptr<ProcessLines>(new ProcessLines(std::move(process)));
}

asio::awaitable<std::optional<std::string>> ProcessLines::next() {
  while (lines_.empty()) {
    if (!process_) {
      co_return std::nullopt;
    }
    const std::optional<RunSignal> signal = co_await process_->next();
    if (!signal) {
      co_return std::nullopt;
    }
    if (const auto* output = std::get_if<RunOutput>(&*signal)) {
      take(output->bytes);
    }
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  co_return line;
}

void ProcessLines::stop() {
  if (process_) {
    process_->signal(SIGTERM);
    process_->closeOutput();
  }
}

std::optional<std::int32_t> ProcessLines::pid() const {
  return process_ ? std::optional(process_->pid()) : std::nullopt;
}

void ProcessLines::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (!droppingLongLine_) {
      partial_.append(bytes.substr(0, end));
    }
    if (partial_.size() > maximumLogLineBytes) {
      partial_.clear();
      droppingLongLine_ = true;
    }
    if (end == std::string_view::npos) {
      return;
    }
    if (!droppingLongLine_) {
      lines_.push_back(std::exchange(partial_, {}));
    }
    droppingLongLine_ = false;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace pierwick
