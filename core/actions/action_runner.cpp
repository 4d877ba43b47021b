// The action runner's steps. The run ends exactly once, in `finish`, which never suspends: no
// line can follow the end line except the clean-up line, and `ended` is the last event. The
// ledger read that the clean-up needs is done before, in `end`.
#include "core/actions/action_runner.h"

#include <signal.h>

#include <cstring>
#include <set>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/json.h"

namespace pierwick {
namespace {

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

// What the terminator is about to signal is recorded as the run's descendants, so that another
// instance can still find them should this one die meanwhile.
asio::awaitable<void> stopLeftovers(TerminationTarget target, TerminatorTiming timing,
                                    std::shared_ptr<EngineClock> clock, LedgerWriter ledger) {
  const RunID id = target.runID;
  TrackObserver recorder = ledger.descendantsRecorder(id);
  co_await ProcessTerminator::terminate(std::move(target), timing, *clock, std::move(recorder));
  ledger.remove(id);
}

}  // namespace

std::shared_ptr<ActionRunner> ActionRunner::create(const asio::any_io_executor& executor, RunID id,
                                                   std::shared_ptr<SpawnedProcess> process,
                                                   ResolvedLaunchSpec spec,
                                                   ActionRunnerSettings settings,
                                                   RawOutput rawOutput) {
  return std::shared_ptr<ActionRunner>(new ActionRunner(executor, id, std::move(process),
                                                        std::move(spec), std::move(settings),
                                                        std::move(rawOutput)));
}

ActionRunner::ActionRunner(const asio::any_io_executor& executor, RunID id,
                           std::shared_ptr<SpawnedProcess> process, ResolvedLaunchSpec spec,
                           ActionRunnerSettings settings, RawOutput rawOutput)
    : Actor(executor),
      id_(id),
      process_(std::move(process)),
      spec_(std::move(spec)),
      settings_(std::move(settings)),
      ledger_(executor, settings_.ledger),
      rawOutput_(std::move(rawOutput)),
      started_(settings_.clock->now()),
      executor_(executor),
      log_(settings_.logLineCap, settings_.logByteCap) {}

ActionRunner::~ActionRunner() { outbound_.finish(); }

asio::awaitable<void> ActionRunner::run(std::optional<Duration> timeout) {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  auto body = [](std::shared_ptr<ActionRunner> runner,
                 std::optional<Duration> limit) -> asio::awaitable<void> {
    runner->start(limit);
    co_return;
  };
  co_await onStrand(body(self, timeout));
}

asio::awaitable<ActionRunState> ActionRunner::cancel(bool byUser) {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  co_return co_await onStrand(cancelOnStrand(byUser));
}

asio::awaitable<ActionRunState> ActionRunner::waitUntilEnded() { return ended_.wait(); }

asio::awaitable<void> ActionRunner::flushEvents() {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  auto body = [](std::shared_ptr<ActionRunner> runner) -> asio::awaitable<void> {
    runner->flushPendingLines();
    co_return;
  };
  co_await onStrand(body(self));
  co_await outbound_.barrier();
}

asio::awaitable<ActionRunState> ActionRunner::state() {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  auto body = [](std::shared_ptr<ActionRunner> runner) -> asio::awaitable<ActionRunState> {
    co_return runner->state_;
  };
  co_return co_await onStrand(body(self));
}

asio::awaitable<LogPage> ActionRunner::logPage(std::optional<std::int64_t> after,
                                               std::int64_t limit) {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  auto body = [](std::shared_ptr<ActionRunner> runner, std::optional<std::int64_t> from,
                 std::int64_t count) -> asio::awaitable<LogPage> {
    co_return runner->log_.page(from, count);
  };
  co_return co_await onStrand(body(self, after, limit));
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
    tasks_.emplace_back(executor_, waitForTimeout(weak_from_this(), settings_.clock, *timeout));
  }
}

asio::awaitable<void> ActionRunner::consumeSignals(std::weak_ptr<ActionRunner> weak,
                                                   std::shared_ptr<SpawnedProcess> process) {
  for (;;) {
    std::optional<RunSignal> signal;
    try {
      signal = co_await process->next();
    } catch (const std::exception&) {
      co_return;  // finish cancelled the loop: the run has ended
    }
    const std::shared_ptr<ActionRunner> runner = weak.lock();
    if (!signal) {
      if (runner) {
        auto step = [](std::shared_ptr<ActionRunner> self) -> asio::awaitable<void> {
          co_await self->end(false);
        };
        co_await runner->onStrand(step(runner));
      }
      co_return;
    }
    if (!runner) {
      continue;
    }
    auto step = [](std::shared_ptr<ActionRunner> self, RunSignal item) -> asio::awaitable<void> {
      self->handleSignal(item);
      co_return;
    };
    co_await runner->onStrand(step(runner, std::move(*signal)));
  }
}

void ActionRunner::handleSignal(const RunSignal& signal) {
  if (!state_.isRunning()) {
    return;  // what a stopped reading still delivers
  }
  if (const auto* output = std::get_if<RunOutput>(&signal)) {
    if (rawOutput_) {
      rawOutput_(output->bytes);
    }
    appendParsedLines(parser_.feed(output->bytes));
    schedulePartialFlush();
  } else if (const auto* exit = std::get_if<RunExit>(&signal)) {
    exitStatus_ = exit->status;
    // A process of the run may hold the terminal open after the exit: the run ends at the end
    // of the output, or this long after the exit.
    tasks_.push_back(startTimer(settings_.exitDrainTimeout, true, &ActionRunner::endUnforced));
  }
}

asio::awaitable<void> ActionRunner::waitForTimeout(std::weak_ptr<ActionRunner> weak,
                                                   std::shared_ptr<EngineClock> clock,
                                                   Duration timeout) {
  try {
    co_await clock->sleepFor(timeout);
  } catch (const std::exception&) {
    co_return;
  }
  const std::shared_ptr<ActionRunner> runner = weak.lock();
  if (!runner) {
    co_return;
  }
  try {
    co_await runner->onStrand(runner->timeOut(timeout));
  } catch (const std::exception&) {
    // The run ended while it was being stopped.
  }
}

asio::awaitable<void> ActionRunner::timeOut(Duration timeout) {
  if (!state_.isRunning() || cancelRequested_ || exitStatus_) {
    co_return;
  }
  timedOut_ = true;
  appendSystemLine("▸ timed out after " + durationText(timeout));
  co_await cancelOnStrand(false);
}

asio::awaitable<ActionRunState> ActionRunner::cancelOnStrand(bool byUser) {
  const std::shared_ptr<ActionRunner> self = shared_from_this();
  if (!state_.isRunning()) {
    co_return state_;
  }
  if (!cancelRequested_ && !exitStatus_) {
    cancelRequested_ = true;
    cancelledByUser_ = byUser;
    appendSystemLine(byUser ? "▸ cancelling" : "▸ stopping");
    std::vector<ProcessBirth> known = co_await ledger_.knownDescendants(id_);
    TerminationTarget target = terminationTarget(std::move(known), SIGINT);
    TrackObserver recorder = ledger_.descendantsRecorder(id_);
    const TerminationReport report = co_await ProcessTerminator::terminate(
        std::move(target), settings_.cancelTiming, *settings_.clock, std::move(recorder));
    if (!report.survivors.empty()) {
      appendSystemLine("▸ warning: " + std::to_string(report.survivors.size()) +
                       " process(es) survived: " + joinedPids(report.survivors));
    }
    if (state_.isRunning()) {
      tasks_.push_back(startTimer(forcedEndDelay, true, &ActionRunner::endForced));
    }
  }
  co_return co_await ended_.wait();
}

asio::awaitable<void> ActionRunner::end(bool force) {
  if (!state_.isRunning() || (!force && !exitStatus_)) {
    co_return;
  }
  std::vector<ProcessBirth> knownBirths = co_await ledger_.knownDescendants(id_);
  finish(force, std::move(knownBirths));
}

asio::awaitable<void> ActionRunner::endHolding(std::shared_ptr<ActionRunner> runner, bool force) {
  co_await runner->end(force);
}

void ActionRunner::endLater(bool force) {
  asio::co_spawn(strand(), endHolding(shared_from_this(), force), asio::detached);
}

void ActionRunner::finish(bool force, std::vector<ProcessBirth> knownBirths) {
  // Looked at again: the run may have ended while `end` read the ledger.
  if (!state_.isRunning() || (!force && !exitStatus_)) {
    return;
  }
  for (const Task<void>& task : tasks_) {
    task.cancel();
  }
  if (partialTask_) {
    partialTask_->cancel();
    partialTask_.reset();
  }
  // Closing rather than only ignoring the output ends the stream for the signal loop, also
  // when a leftover process still holds the terminal.
  process_->closeOutput();
  if (std::optional<ParsedLine> partial = parser_.finish()) {
    std::vector<ParsedLine> lines;
    lines.push_back(std::move(*partial));
    appendParsedLines(std::move(lines));
  }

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
                   durationText(settings_.clock->now() - started_));
  cleanUpLeftovers(std::move(knownBirths));
  state_ = final;
  flushPendingLines();
  outbound_.send(
      ActionRunnerEvent{ActionRunnerEvent::Ended{id_, final, currentDate(), cancelledByUser_}});
  ended_.resolve(final);
}

void ActionRunner::cleanUpLeftovers(std::vector<ProcessBirth> knownBirths) {
  std::vector<ProcessBirth> known;
  for (const ProcessBirth& birth : knownBirths) {
    if (birth.pid > 0 && birth.isAlive()) {
      known.push_back(birth);
    }
  }
  const std::set<ProcessBirth> living = livingProcessTree(process_->pgid(), known);
  if (living.empty()) {
    ledger_.remove(id_);
    return;
  }
  std::vector<ProcessBirth> leftovers(living.begin(), living.end());
  appendSystemLine("▸ cleaning up " + std::to_string(leftovers.size()) + " leftover process(es)");
  ledger_.setDescendants(id_, leftovers);
  // Detached: it holds neither the runner nor a place in its tasks, and runs its course after
  // the run has ended for the engine.
  Task<void>(executor_, stopLeftovers(terminationTarget(std::move(leftovers), SIGTERM),
                                      settings_.cancelTiming, settings_.clock, ledger_));
}

void ActionRunner::appendSystemLine(std::string_view text) {
  if (!state_.isRunning()) {
    return;
  }
  pendingLines_.push_back(
      log_.appendSystemLine(text, id_, StyledLine::Kind::pierwick, currentDate()));
  scheduleFlush();
}

void ActionRunner::appendParsedLines(std::vector<ParsedLine> lines) {
  if (!state_.isRunning() || lines.empty()) {
    return;
  }
  std::vector<StyledLine> added =
      log_.append(std::move(lines), id_, StyledLine::Kind::output, currentDate());
  std::ranges::move(added, std::back_inserter(pendingLines_));
  scheduleFlush();
}

void ActionRunner::schedulePartialFlush() {
  if (partialTask_) {
    partialTask_->cancel();
    partialTask_.reset();
  }
  if (parser_.hasPartialLine()) {
    partialTask_ = startTimer(settings_.partialLineDelay, false, &ActionRunner::flushPartialLine);
  }
}

void ActionRunner::flushPartialLine() {
  if (!state_.isRunning()) {
    return;
  }
  if (std::optional<ParsedLine> partial = parser_.finish()) {
    std::vector<ParsedLine> lines;
    lines.push_back(std::move(*partial));
    appendParsedLines(std::move(lines));
  }
}

void ActionRunner::scheduleFlush() {
  if (!flushTask_) {
    flushTask_ = startTimer(settings_.logFlushInterval, true, &ActionRunner::flushPendingLines);
  }
}

void ActionRunner::flushPendingLines() {
  if (flushTask_) {
    flushTask_->cancel();
    flushTask_.reset();
  }
  if (pendingLines_.empty()) {
    return;
  }
  outbound_.send(ActionRunnerEvent{ActionRunnerEvent::Logs{id_, std::move(pendingLines_)}});
  pendingLines_.clear();
}

TerminationTarget ActionRunner::terminationTarget(std::vector<ProcessBirth> knownBirths,
                                                  int signal) const {
  TerminationTarget target;
  target.runID = id_;
  target.root = process_->birth();
  target.pgid = process_->pgid();
  target.knownBirths = std::move(knownBirths);
  target.stopSignal = signal;
  target.cwd = spec_.cwd;
  target.env = spec_.env;
  return target;
}

Task<void> ActionRunner::startTimer(Duration delay, bool evenIfCancelled,
                                    void (ActionRunner::*step)()) {
  return Task<void>(executor_, waitThenStep(weak_from_this(), delay, evenIfCancelled, step));
}

asio::awaitable<void> ActionRunner::waitThenStep(std::weak_ptr<ActionRunner> weak, Duration delay,
                                                 bool evenIfCancelled,
                                                 void (ActionRunner::*step)()) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay.toChrono());
  bool cancelled = false;
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::exception&) {
    cancelled = true;
  }
  if (cancelled && !evenIfCancelled) {
    co_return;
  }
  const std::shared_ptr<ActionRunner> runner = weak.lock();
  if (!runner) {
    co_return;
  }
  auto body = [](std::shared_ptr<ActionRunner> self,
                 void (ActionRunner::*member)()) -> asio::awaitable<void> {
    (self.get()->*member)();
    co_return;
  };
  // Detached, so that a cancel arriving during the hop cannot reach the step: a timer that
  // must act even when cancelled still does.
  asio::co_spawn(runner->strand(), body(runner, step), asio::detached);
}

}  // namespace pierwick
