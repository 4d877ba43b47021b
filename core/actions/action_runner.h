// ActionRunner: watches one run of an action's command, from the moment its process was spawned
// on a pseudo-terminal until the run has ended and its leftovers are stopped. It parses the
// output into its own log, enforces the time limit, cancels on request through the process
// terminator, decides the final state and writes the closing line, and reports all of it on one
// ordered stream of events and barriers, so the engine always sees a run's lines before its end.
//
// An actor: every field is touched on its strand. Its timers and its signal loop are tasks that
// hold it weakly and hop onto the strand; when the runner is gone they do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/actions/action_run.h"
#include "core/base/actor.h"
#include "core/base/engine_clock.h"
#include "core/base/event_stream.h"
#include "core/base/one_shot.h"
#include "core/base/task.h"
#include "core/ledger/ledger_writer.h"
#include "core/ledger/run_ledger.h"
#include "core/logs/ansi_parser.h"
#include "core/logs/log_buffer.h"
#include "core/process/launch_spec.h"
#include "core/process/process_terminator.h"
#include "core/process/spawned_process.h"

namespace pierwick {

struct ActionRunnerEvent {
  struct Logs {
    RunID id;
    std::vector<StyledLine> lines;  // never empty, oldest first
  };
  struct Ended {
    RunID id;
    ActionRunState state;
    Date endedAt;
    bool cancelledByUser;
  };
  std::variant<Logs, Ended> value;
};

// What the engine's runner environment gives an action runner.
struct ActionRunnerSettings {
  std::shared_ptr<EngineClock> clock;  // the time limit and the elapsed time
  std::shared_ptr<RunLedger> ledger;   // holds the run's entry; none when the engine keeps none
  std::int64_t logLineCap = LogBuffer::defaultLineCap;
  std::int64_t logByteCap = LogBuffer::defaultByteCap;
  Duration partialLineDelay = Duration::milliseconds(250);
  Duration logFlushInterval = Duration::milliseconds(33);
  Duration exitDrainTimeout = Duration::milliseconds(300);
  // Waits after SIGINT and SIGTERM on a cancel, and after SIGTERM for leftovers.
  TerminatorTiming cancelTiming{Duration::seconds(5), Duration::seconds(3),
                                Duration::milliseconds(50)};
};

class ActionRunner : public Actor, public std::enable_shared_from_this<ActionRunner> {
public:
  using RawOutput = std::function<void(std::string_view)>;

  // A cancel that left survivors ends the run this long after the terminator returned.
  static constexpr Duration forcedEndDelay = Duration::seconds(2);

  // Starts nothing; `run` does.
  static std::shared_ptr<ActionRunner> create(const asio::any_io_executor& executor, RunID id,
                                              std::shared_ptr<SpawnedProcess> process,
                                              ResolvedLaunchSpec spec,
                                              ActionRunnerSettings settings,
                                              RawOutput rawOutput = {});
  // Finishes the outbound stream; a leftover clean-up already begun goes on without it.
  ~ActionRunner();

  // The engine's read end: one consumer, which handles each event before taking the next.
  const EventStream<ActionRunnerEvent>& events() const { return outbound_; }
  const RunID& id() const { return id_; }
  // Its terminal takes the user's input while the run is running.
  const std::shared_ptr<SpawnedProcess>& process() const { return process_; }

  // Called once: the opening lines, the signal loop and the time limit.
  asio::awaitable<void> run(std::optional<Duration> timeout);
  // Stops the run and returns its final state; a run already ending is only waited for.
  asio::awaitable<ActionRunState> cancel(bool byUser);
  asio::awaitable<ActionRunState> waitUntilEnded();
  // Returns once the consumer has handled every event sent before the call.
  asio::awaitable<void> flushEvents();
  asio::awaitable<ActionRunState> state();
  asio::awaitable<LogPage> logPage(std::optional<std::int64_t> after, std::int64_t limit);

  // "exited with code 0", "killed by signal 9 (Killed)", "timed out"...
  static std::string endLine(const ActionRunState& state);

private:
  ActionRunner(const asio::any_io_executor& executor, RunID id,
               std::shared_ptr<SpawnedProcess> process, ResolvedLaunchSpec spec,
               ActionRunnerSettings settings, RawOutput rawOutput);

  // Steps run on the strand.
  void start(std::optional<Duration> timeout);
  asio::awaitable<ActionRunState> cancelOnStrand(bool byUser);
  asio::awaitable<void> timeOut(Duration timeout);
  void handleSignal(const RunSignal& signal);
  // Reads the run's known descendants, then finishes with them.
  asio::awaitable<void> end(bool force);
  static asio::awaitable<void> endHolding(std::shared_ptr<ActionRunner> runner, bool force);
  void endLater(bool force);
  void endUnforced() { endLater(false); }
  void endForced() { endLater(true); }
  // `knownBirths`: the run's descendants in the ledger, among which leftovers are looked for.
  void finish(bool force, std::vector<ProcessBirth> knownBirths);
  void cleanUpLeftovers(std::vector<ProcessBirth> knownBirths);
  void appendSystemLine(std::string_view text);
  void appendParsedLines(std::vector<ParsedLine> lines);
  void schedulePartialFlush();
  void flushPartialLine();
  void scheduleFlush();
  void flushPendingLines();
  TerminationTarget terminationTarget(std::vector<ProcessBirth> knownBirths, int signal) const;

  // A task that waits `delay` on the steady clock and then runs `step` on the strand, or only
  // when the wait was not cancelled unless `evenIfCancelled`.
  Task<void> startTimer(Duration delay, bool evenIfCancelled, void (ActionRunner::*step)());
  static asio::awaitable<void> consumeSignals(std::weak_ptr<ActionRunner> weak,
                                              std::shared_ptr<SpawnedProcess> process);
  static asio::awaitable<void> waitForTimeout(std::weak_ptr<ActionRunner> weak,
                                              std::shared_ptr<EngineClock> clock, Duration timeout);
  static asio::awaitable<void> waitThenStep(std::weak_ptr<ActionRunner> weak, Duration delay,
                                            bool evenIfCancelled, void (ActionRunner::*step)());

  const RunID id_;
  const std::shared_ptr<SpawnedProcess> process_;
  const ResolvedLaunchSpec spec_;
  const ActionRunnerSettings settings_;
  const LedgerWriter ledger_;  // over settings_.ledger; its writes never block the strand
  const RawOutput rawOutput_;
  const Duration started_;
  asio::any_io_executor executor_;

  LogBuffer log_;
  ANSIParser parser_;
  std::vector<StyledLine> pendingLines_;
  std::optional<Task<void>> flushTask_;
  std::optional<Task<void>> partialTask_;
  // Never cancelled: once the run has ended it only drains what reading still delivers, and
  // it holds the runner only while it hands over one signal.
  std::optional<Task<void>> signalLoop_;
  std::vector<Task<void>> tasks_;  // the time limit, the exit drain and the forced end
  bool cancelRequested_ = false;
  bool cancelledByUser_ = false;
  bool timedOut_ = false;
  std::optional<ExitStatus> exitStatus_;
  ActionRunState state_ = ActionRunState::running();
  OneShot<ActionRunState> ended_;
  EventStream<ActionRunnerEvent> outbound_;
};

}  // namespace pierwick
