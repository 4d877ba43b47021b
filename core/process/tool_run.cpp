#include "core/process/tool_run.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/cancellation.h"
#include "core/base/task.h"
#include "core/process/line_splitter.h"
#include "core/process/process_ending.h"

namespace pierwick {
namespace {

using OutputHandler = std::function<void(std::string_view)>;

// Nothing when the program cannot start, for whatever reason: the caller only needs to know
// that it did not run.
std::shared_ptr<SpawnedProcess> start(const asio::any_io_executor& executor,
                                      const std::vector<std::string>& arguments,
                                      const std::string& folder, const Environment& environment,
                                      bool discardStderr,
                                      const std::optional<SandboxSpec>& sandbox) {
  try {
    return ProcessLauncher::launch(executor, arguments, folder, environment, discardStderr,
                                   sandbox);
  } catch (const std::exception&) {
    return nullptr;
  }
}

asio::awaitable<std::optional<ExitStatus>> awaitExit(std::shared_ptr<SpawnedProcess> process,
                                                     OutputHandler onOutput) {
  co_return co_await process->waitForExit(std::move(onOutput));
}

ToolRunOutcome outcomeOf(const std::optional<ExitStatus>& status, std::string output) {
  const auto* exited = status ? std::get_if<ExitStatus::Exited>(&status->value) : nullptr;
  if (exited == nullptr) {
    return ToolRunOutcome::failed(std::nullopt, std::move(output));
  }
  if (exited->code == 0) {
    return ToolRunOutcome::finished(std::move(output));
  }
  return ToolRunOutcome::failed(exited->code, std::move(output));
}

struct CappedOutput {
  std::mutex mutex;
  std::string data;
  bool overflowed = false;
};

// What one `runLines` shares between the caller, the exit task and the stall watchdog.
class LineRunState {
public:
  LineRunState(Duration startedAt, std::function<void(std::string)> onLine)
      : onLine_(std::move(onLine)), lastOutputAt_(startedAt) {}

  void take(std::string_view chunk, Duration now) {
    {
      std::lock_guard lock(outputMutex_);
      lastOutputAt_ = now;
      output_.append(chunk);
      // Trimmed in halves rather than per chunk, so each byte is moved at most once or twice.
      if (output_.size() > 2 * ToolRun::keptLineOutput) {
        output_.erase(0, output_.size() - ToolRun::keptLineOutput);
      }
    }
    std::vector<std::string> lines;
    {
      std::lock_guard lock(splitterMutex_);
      lines = splitter_.feed(chunk);
    }
    for (std::string& line : lines) {
      onLine_(std::move(line));
    }
  }

  // After the exit task has handed over its last chunk.
  void deliverLastLine() {
    std::optional<std::string> line;
    {
      std::lock_guard lock(splitterMutex_);
      line = splitter_.finish();
    }
    if (line) {
      onLine_(std::move(*line));
    }
  }

  std::string output() {
    std::lock_guard lock(outputMutex_);
    const std::size_t start = output_.size() - std::min(output_.size(), ToolRun::keptLineOutput);
    return output_.substr(start);
  }

  Duration lastOutputAt() {
    std::lock_guard lock(outputMutex_);
    return lastOutputAt_;
  }

  void markStalled() {
    std::lock_guard lock(stallMutex_);
    stalled_ = true;
  }

  bool stalled() {
    std::lock_guard lock(stallMutex_);
    return stalled_;
  }

private:
  const std::function<void(std::string)> onLine_;
  std::mutex outputMutex_;
  std::string output_;
  Duration lastOutputAt_;  // on the engine clock, like the waits that measure the silence
  std::mutex splitterMutex_;
  LineSplitter splitter_;
  std::mutex stallMutex_;
  bool stalled_ = false;
};

// Ends the process once its output has been silent for longer than `stallTimeout`. Cancelled
// when the run is over; the look it was sleeping towards still happens, and finds the exit.
asio::awaitable<void> watchForStall(std::shared_ptr<SpawnedProcess> process,
                                    std::shared_ptr<LineRunState> state, Duration stallTimeout,
                                    EngineClock& clock) {
  const Duration interval =
      std::min(Duration::attoseconds(stallTimeout.attosecondCount() / 4), Duration::seconds(1));
  for (;;) {
    bool cancelled = false;
    try {
      co_await clock.sleepFor(interval);
    } catch (...) {
      if (!isCancellation(std::current_exception())) {
        throw;
      }
      cancelled = true;
    }
    if (!process->hasExited() && clock.now() - state->lastOutputAt() > stallTimeout) {
      state->markStalled();
      process->signal(SIGTERM);
      if (!cancelled) {
        try {
          co_await clock.sleepFor(ToolRun::terminationGrace);
        } catch (...) {
          if (!isCancellation(std::current_exception())) {
            throw;
          }
        }
      }
      process->signal(SIGKILL);
      co_return;
    }
    if (cancelled) {
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<ToolRunOutcome> ToolRun::run(std::vector<std::string> arguments, std::string folder,
                                             Environment environment, Duration timeout,
                                             bool includeStderr, std::optional<SandboxSpec> sandbox,
                                             std::optional<std::size_t> outputLimit) const {
  // The body runs without the caller's cancellation slot: it ends by exit or time limit only.
  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      collect(std::move(arguments), std::move(folder), std::move(environment), timeout,
              includeStderr, std::move(sandbox), outputLimit),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<ToolRunOutcome> ToolRun::collect(std::vector<std::string> arguments,
                                                 std::string folder, Environment environment,
                                                 Duration timeout, bool includeStderr,
                                                 std::optional<SandboxSpec> sandbox,
                                                 std::optional<std::size_t> outputLimit) const {
  const auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<SpawnedProcess> process =
      start(executor, arguments, folder, environment, !includeStderr, sandbox);
  if (!process) {
    co_return ToolRunOutcome::failed(std::nullopt, {});
  }
  const auto cell = std::make_shared<CappedOutput>();
  OutputHandler keep = [cell, outputLimit, process](std::string_view chunk) {
    {
      std::lock_guard lock(cell->mutex);
      if (cell->overflowed) {
        return;
      }
      if (!outputLimit || cell->data.size() + chunk.size() <= *outputLimit) {
        cell->data.append(chunk);
        return;
      }
      cell->overflowed = true;
    }
    process->signal(SIGKILL);
  };
  const ExitTask exit(executor, awaitExit(process, std::move(keep)));
  const std::optional<ExitStatus> status = co_await exitWithin(exit, timeout, *clock_);
  if (!status) {
    co_await endProcess(*process, exit, ToolRun::terminationGrace, *clock_);
    co_return ToolRunOutcome::timedOut();
  }
  std::lock_guard lock(cell->mutex);
  if (cell->overflowed) {
    co_return ToolRunOutcome::failed(std::nullopt, std::move(cell->data));
  }
  co_return outcomeOf(status, std::move(cell->data));
}

asio::awaitable<ToolRunOutcome> ToolRun::runLines(std::vector<std::string> arguments,
                                                  std::string folder, Environment environment,
                                                  Duration timeout,
                                                  std::optional<Duration> stallTimeout,
                                                  std::optional<SandboxSpec> sandbox,
                                                  std::function<void(std::string)> onLine) const {
  const auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<SpawnedProcess> process =
      start(executor, arguments, folder, environment, false, sandbox);
  if (!process) {
    co_return ToolRunOutcome::failed(std::nullopt, {});
  }
  EngineClock& clock = *clock_;
  const auto state = std::make_shared<LineRunState>(clock.now(), std::move(onLine));
  OutputHandler take = [state, &clock](std::string_view chunk) { state->take(chunk, clock.now()); };
  const ExitTask exit(executor, awaitExit(process, std::move(take)));
  std::optional<Task<void>> watchdog;
  if (stallTimeout) {
    watchdog.emplace(executor, watchForStall(process, state, *stallTimeout, clock));
  }

  std::optional<ExitStatus> status;
  bool cancelled = false;
  try {
    status = co_await exitWithin(exit, timeout, clock);
  } catch (...) {
    if (!isCancellation(std::current_exception())) {
      throw;
    }
    cancelled = true;
  }
  // From here on the run only ends its process and reports, whatever the caller does.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  const bool timedOut = !cancelled && !status;
  if (!status) {
    status = co_await endProcess(*process, exit, ToolRun::terminationGrace, clock);
  }
  if (watchdog) {
    watchdog->cancel();
    co_await watchdog->result();
  }
  state->deliverLastLine();
  if (timedOut || state->stalled()) {
    co_return ToolRunOutcome::timedOut();
  }
  co_return outcomeOf(status, state->output());
}

}  // namespace pierwick
