// The action runner's steps. The run ends exactly once, in `finish`, which never suspends: no
// line can follow the end line except the clean-up line, and `ended` is the last event. The
// waits that the clean-up needs, the ledger read and the process table, come before, in `end`.
#include "core/actions/action_runner.h"

#include <signal.h>

#include <cstring>

#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/base/cancellation.h"
#include "core/base/duration.h"
#include "core/base/json.h"
#include "core/base/logger.h"
#include "core/base/steady_clock.h"
#include "core/ledger/run_termination.h"

namespace pierwick {
namespace {

const Logger logger("actions");

std::string joinedPids(const std::vector<ProcessBirth>& births) {
  std::string text;
  for (const ProcessBirth& birth : births) {
    if (!text.empty()) {
      text += ", ";
    }
    text += std::to_string(birth.pid);
  }
  return text;
}

// The run's end cancels the tasks waiting on it, and such a cancellation is an answer. Anything
// else that ends `what` is logged.
void logUnlessCancelled(std::string_view what, const std::exception_ptr& failure) {
  if (isCancellation(failure)) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logger.error("{} failed: {}", what, error.what());
  } catch (...) {
    logger.error("{} failed", what);
  }
}

RunLog::Send sendingTo(EventStream<ActionRunnerEvent> stream) {
  return [stream](const RunID& runID, std::vector<StyledLine> lines) {
    stream.send(ActionRunnerEvent{ActionRunnerEvent::Logs{runID, std::move(lines)}});
  };
}

}  // namespace

std::shared_ptr<ActionRunner> ActionRunner::create(const asio::any_io_executor& executor, RunID id,
                                                   std::shared_ptr<SpawnedProcess> process,
                                                   ResolvedLaunchSpec spec,
                                                   const ActionRunnerDependencies& dependencies,
                                                   ActionRunnerTunables tunables) {
  return std::shared_ptr<ActionRunner>(new ActionRunner(
      executor, id, std::move(process), std::move(spec), dependencies, std::move(tunables)));
}

ActionRunner::ActionRunner(const asio::any_io_executor& executor, RunID id,
                           std::shared_ptr<SpawnedProcess> process, ResolvedLaunchSpec spec,
                           const ActionRunnerDependencies& dependencies,
                           ActionRunnerTunables tunables)
    : Actor(executor),
      id_(id),
      process_(std::move(process)),
      spec_(std::move(spec)),
      started_(dependencies.clock.now()),
      dependencies_(dependencies),
      tunables_(std::move(tunables)),
      ledger_(executor, dependencies_.ledger),
      executor_(executor),
      outbound_(foldingBatches<ActionRunnerEvent::Logs, ActionRunnerEvent>(tunables_.log)),
      log_(RunLog::create(strand(), SteadyClock::shared(), tunables_.log, sendingTo(outbound_))) {}

ActionRunner::~ActionRunner() { outbound_.finish(); }

asio::awaitable<void> ActionRunner::run(std::optional<Duration> timeout) {
  auto begin = [this, timeout] { start(timeout); };
  co_await onStrand(std::move(begin));
}

asio::awaitable<ActionRunState> ActionRunner::cancel(bool byUser) {
  co_return co_await onStrand(cancelOnStrand(byUser));
}

asio::awaitable<ActionRunState> ActionRunner::waitUntilEnded() { return ended_.wait(); }

asio::awaitable<void> ActionRunner::flushEvents() {
  auto flush = [this] { log_->flush(); };
  co_await onStrand(std::move(flush));
  co_await outbound_.barrier();
}

asio::awaitable<ActionRunState> ActionRunner::state() {
  auto read = [this] { return state_; };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<LogPage> ActionRunner::logPage(std::optional<std::int64_t> after,
                                               std::int64_t limit) {
  auto read = [this, after, limit] { return log_->page(after, limit); };
  co_return co_await onStrand(std::move(read));
}

std::string ActionRunner::endLine(const ActionRunState& state) {
  return std::visit(
      [](const auto& item) -> std::string {
        using Case = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Case, ActionRunState::Running>) {
          return "running";
        } else if constexpr (std::is_same_v<Case, ActionRunState::Succeeded>) {
          return "exited with code 0";
        } else if constexpr (std::is_same_v<Case, ActionRunState::Failed>) {
          return "exited with code " + std::to_string(item.code);
        } else if constexpr (std::is_same_v<Case, ActionRunState::Signaled>) {
          return "killed by signal " + std::to_string(item.signal) + " (" +
                 ::strsignal(item.signal) + ")";
        } else if constexpr (std::is_same_v<Case, ActionRunState::Cancelled>) {
          return "cancelled";
        } else if constexpr (std::is_same_v<Case, ActionRunState::TimedOut>) {
          return "timed out";
        } else {
          return "couldn't start: " + item.reason;
        }
      },
      state.value);
}

void ActionRunner::start(std::optional<Duration> timeout) {
  if (!state_.isRunning()) {
    return;
  }
  appendSystemLine("▸ " + spec_.command);
  if (spec_.notice) {
    appendSystemLine("▸ " + *spec_.notice);
  }
  signalLoop_.emplace(executor_, consumeSignals(weak_from_this(), process_));
  if (timeout) {
    tasks_.emplace_back(executor_, waitForTimeout(weak_from_this(), dependencies_.clock, *timeout));
  }
}

asio::awaitable<void> ActionRunner::consumeSignals(std::weak_ptr<ActionRunner> weak,
                                                   std::shared_ptr<SpawnedProcess> process) {
  for (;;) {
    std::optional<RunSignal> signal;
    try {
      signal = co_await process->next();
    } catch (...) {
      logUnlessCancelled("reading an action's output", std::current_exception());
      co_return;
    }
    const std::shared_ptr<ActionRunner> runner = weak.lock();
    if (!signal) {
      if (runner) {
        co_await runner->onStrand(runner->endOnStrand(false));
      }
      co_return;
    }
    if (!runner) {
      continue;
    }
    auto handle = [self = runner.get(), item = std::move(*signal)] { self->handleSignal(item); };
    co_await runner->onStrand(std::move(handle));
  }
}

void ActionRunner::handleSignal(const RunSignal& signal) {
  if (!state_.isRunning()) {
    return;  // what a stopped reading still delivers
  }
  if (const auto* output = std::get_if<RunOutput>(&signal)) {
    if (dependencies_.rawOutput) {
      dependencies_.rawOutput(output->bytes);
    }
    log_->appendOutput(output->bytes, id_);
  } else if (const auto* exit = std::get_if<RunExit>(&signal)) {
    exitStatus_ = exit->status;
    // A process of the run may hold the terminal open after the exit: the run ends at the end
    // of the output, or this long after the exit.
    tasks_.push_back(after(tunables_.exitDrainTimeout, WhenCancelled::runStep,
                           [](ActionRunner& runner) { runner.endLater(false); }));
  }
}

asio::awaitable<void> ActionRunner::waitForTimeout(std::weak_ptr<ActionRunner> weak,
                                                   EngineClock& clock, Duration timeout) {
  try {
    co_await clock.sleepFor(timeout);
  } catch (...) {
    logUnlessCancelled("waiting for an action's time limit", std::current_exception());
    co_return;
  }
  const std::shared_ptr<ActionRunner> runner = weak.lock();
  if (!runner) {
    co_return;
  }
  try {
    co_await runner->onStrand(runner->timeOutOnStrand(timeout));
  } catch (...) {
    // Cancelled when the run ended while it was being stopped.
    logUnlessCancelled("stopping an action at its time limit", std::current_exception());
  }
}

asio::awaitable<void> ActionRunner::timeOutOnStrand(Duration timeout) {
  if (!state_.isRunning() || cancelRequested_ || exitStatus_) {
    co_return;
  }
  timedOut_ = true;
  appendSystemLine("▸ timed out after " + durationText(timeout));
  co_await cancelOnStrand(false);
}

asio::awaitable<ActionRunState> ActionRunner::cancelOnStrand(bool byUser) {
  // The engine may let go of the runner while the terminator waits.
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  if (!state_.isRunning()) {
    co_return state_;
  }
  if (!cancelRequested_ && !exitStatus_) {
    cancelRequested_ = true;
    cancelledByUser_ = byUser;
    // Once begun, the cancel ends the run (at worst by the forced end below), whatever becomes
    // of the caller: a later cancel only waits for it.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    appendSystemLine(byUser ? "▸ cancelling" : "▸ stopping");
    std::vector<ProcessBirth> known = co_await ledger_.knownDescendants(id_);
    TerminationTarget target =
        terminationTarget(id_, *process_, spec_, std::move(known), SIGINT, StopCommandUse::skip);
    TrackObserver recorder = ledger_.descendantsRecorder(id_);
    const TerminationReport report = co_await ProcessTerminator::terminate(
        std::move(target), tunables_.cancelTiming, dependencies_.clock, std::move(recorder));
    if (!report.survivors.empty()) {
      appendSystemLine("▸ warning: " + std::to_string(report.survivors.size()) +
                       " process(es) survived: " + joinedPids(report.survivors));
    }
    if (state_.isRunning()) {
      tasks_.push_back(after(forcedEndDelay, WhenCancelled::runStep,
                             [](ActionRunner& runner) { runner.endLater(true); }));
    }
  }
  co_return co_await ended_.wait();
}

asio::awaitable<void> ActionRunner::endOnStrand(bool force) {
  if (!state_.isRunning() || (!force && !exitStatus_)) {
    co_return;
  }
  std::vector<ProcessBirth> known = co_await ledger_.knownDescendants(id_);
  std::vector<ProcessBirth> leftovers =
      co_await livingLeftovers(dependencies_.pool, process_->pgid(), std::move(known));
  finish(force, std::move(leftovers));
}

asio::awaitable<void> ActionRunner::endHolding(std::shared_ptr<ActionRunner> runner, bool force) {
  co_await runner->endOnStrand(force);
}

void ActionRunner::endLater(bool force) {
  asio::co_spawn(strand(), endHolding(shared_from_this(), force), asio::detached);
}

void ActionRunner::finish(bool force, std::vector<ProcessBirth> leftovers) {
  // Looked at again: the run may have ended while `end` waited.
  if (!state_.isRunning() || (!force && !exitStatus_)) {
    return;
  }
  for (const Task<void>& task : tasks_) {
    task.cancel();
  }
  // Closing rather than only ignoring the output ends the stream for the signal loop, also
  // when a leftover process still holds the terminal.
  process_->closeOutput();
  log_->endOutput(id_);

  ActionRunState final = ActionRunState::signaled(9);
  if (timedOut_) {
    final = ActionRunState::timedOut();
  } else if (cancelRequested_) {
    final = ActionRunState::cancelled();
  } else if (exitStatus_) {
    if (const auto* signaled = std::get_if<ExitStatus::Signaled>(&exitStatus_->value)) {
      final = ActionRunState::signaled(signaled->signal);
    } else if (const std::int32_t code = std::get<ExitStatus::Exited>(exitStatus_->value).code;
               code == 0) {
      final = ActionRunState::succeeded();
    } else {
      final = ActionRunState::failed(code);
    }
  }
  appendSystemLine("▸ " + endLine(final) + " in " +
                   durationText(dependencies_.clock.now() - started_));
  cleanUpLeftovers(std::move(leftovers));
  state_ = final;
  log_->flush();
  outbound_.send(
      ActionRunnerEvent{ActionRunnerEvent::Ended{id_, final, currentDate(), cancelledByUser_}});
  ended_.resolve(final);
}

void ActionRunner::cleanUpLeftovers(std::vector<ProcessBirth> leftovers) {
  if (leftovers.empty()) {
    ledger_.remove(id_);
    return;
  }
  appendSystemLine("▸ cleaning up " + std::to_string(leftovers.size()) + " leftover process(es)");
  ledger_.setDescendants(id_, leftovers);
  TerminationTarget target =
      terminationTarget(id_, *process_, spec_, std::move(leftovers), SIGTERM, StopCommandUse::skip);
  // Detached: it holds neither the runner nor a place in its tasks, and runs its course after
  // the run has ended for the engine.
  Task<void>(executor_, stopLeftovers(std::move(target), tunables_.cancelTiming,
                                      dependencies_.clock, ledger_));
}

void ActionRunner::appendSystemLine(std::string_view text) {
  if (state_.isRunning()) {
    log_->appendSystemLine(text, id_);
  }
}

Task<void> ActionRunner::after(Duration delay, WhenCancelled whenCancelled, Step step) {
  return delayedStep(weak_from_this(), strand(), SteadyClock::shared(), delay, whenCancelled,
                     std::move(step));
}

}  // namespace pierwick
