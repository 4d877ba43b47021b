#include "core/health/shell_probe.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/cancellation.h"
#include "core/base/pierwick_error.h"
#include "core/base/system_clock.h"
#include "core/base/task.h"
#include "core/base/text_trim.h"
#include "core/platform/process_table.h"
#include "core/process/task_timeout.h"

namespace pierwick {

namespace {

// How long a command that was sent SIGTERM gets before SIGKILL.
constexpr Duration termGrace = Duration::seconds(1);

// Latency runs on the clock that keeps counting while the computer sleeps, like the monitor's.
EngineClock& probeClock() {
  static SystemClock clock;
  return clock;
}

HealthResult resultOf(bool passed, std::string detail, Duration latency) {
  return HealthResult{passed, latency, std::move(detail), std::chrono::system_clock::now()};
}

asio::awaitable<std::optional<ExitStatus>> readUntilExit(std::shared_ptr<SpawnedProcess> process,
                                                         std::shared_ptr<OutputTail> tail) {
  // Named before the co_await: g++ 12 destroys a capturing temporary there twice.
  std::function<void(std::string_view)> onOutput = [tail](std::string_view bytes) {
    tail->append(bytes);
  };
  co_return co_await process->waitForExit(std::move(onOutput));
}

std::string detailOf(const ExitStatus& status, const std::string& output) {
  if (status == ExitStatus::exited(0)) {
    return output.empty() ? "exit 0" : output;
  }
  std::string detail =
      std::holds_alternative<ExitStatus::Exited>(status.value)
          ? "exit " + std::to_string(std::get<ExitStatus::Exited>(status.value).code)
          : status.description();
  if (!output.empty()) {
    detail += ": " + output;
  }
  return detail;
}

}  // namespace

void OutputTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (bytes.size() >= limit_) {
    data_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  data_.append(bytes);
  if (data_.size() > limit_) {
    data_.erase(0, data_.size() - limit_);
  }
}

std::string OutputTail::text() const {
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    bytes = data_;
  }
  return validUTF8(bytes);
}

std::string trimmedOutput(std::string_view text) {
  for (;;) {
    const std::size_t before = text.size();
    text = trimSpaces(text);
    text.remove_prefix(leadingLineBreakLength(text));
    text.remove_suffix(trailingLineBreakLength(text));
    if (text.size() == before) {
      return std::string(text);
    }
  }
}

ShellProbe::ShellProbe(std::vector<std::string> argv, std::string cwd, Environment env,
                       std::optional<SandboxSpec> sandbox)
    : argv_(std::move(argv)),
      cwd_(std::move(cwd)),
      env_(std::move(env)),
      sandbox_(std::move(sandbox)) {}

asio::awaitable<HealthResult> ShellProbe::check(Duration deadline) {
  EngineClock& clock = probeClock();
  const Duration start = clock.now();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<SpawnedProcess> process;
  try {
    process = ProcessLauncher::launch(executor, argv_, cwd_, env_, false, sandbox_);
  } catch (const PierwickError& error) {
    co_return resultOf(false, error.message(), clock.now() - start);
  }

  const auto tail = std::make_shared<OutputTail>();
  const Task<std::optional<ExitStatus>> exit(executor, readUntilExit(process, tail));
  std::optional<std::optional<ExitStatus>> status;
  std::exception_ptr failure;
  try {
    status = co_await valueOf(exit, deadline, clock);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isCancellation(failure)) {
    std::rethrow_exception(failure);
  }
  if (status) {
    const Duration latency = clock.now() - start;
    const std::string output = trimmedOutput(tail->text());
    if (!*status) {
      // The stream ended without an exit: the process was reaped elsewhere.
      co_return resultOf(false, "exit status unknown", latency);
    }
    co_return resultOf(**status == ExitStatus::exited(0), detailOf(**status, output), latency);
  }

  // From here on no cancellation reaches the waits: the reader must never outlive the check.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  process->signal(SIGTERM);
  if (!co_await valueOf(exit, termGrace, clock)) {
    process->signal(SIGKILL);
    // A descendant that left the group may hold the pipe open; the check must not wait for it.
    process->closeOutput();
    co_await exit.result();
  }
  if (failure) {
    co_return resultOf(false, "cancelled", clock.now() - start);
  }
  co_return HealthResult::timedOut(deadline, clock.now() - start);
}

}  // namespace pierwick
