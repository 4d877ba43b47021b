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
#include "core/base/blocking_pool.h"
#include "core/base/delayed_step.h"
#include "core/base/engine_clock.h"
#include "core/base/event_stream.h"
#include "core/base/one_shot.h"
#include "core/base/task.h"
#include "core/ledger/ledger_writer.h"
#include "core/ledger/run_ledger.h"
#include "core/logs/log_buffer.h"
#include "core/logs/run_log.h"
#include "core/process/launch_spec.h"
#include "core/process/process_terminator.h"
#include "core/process/spawned_process.h"

namespace pierwick {

struct ActionRunnerEvent {
  struct Logs {
    RunID runID;
    std::vector<StyledLine> lines;  // never empty, oldest first
  };
  struct Ended {
    RunID runID;
    ActionRunState state;
    Date endedAt;
    bool cancelledByUser;
  };
  std::variant<Logs, Ended> value;
};

// What an action runner uses of the engine. The clock and the pool outlive every runner built
// with them, and the clean-ups of their leftovers.
struct ActionRunnerDependencies {
  using RawOutput = std::function<void(std::string_view)>;

  EngineClock& clock;  // the time limit, the elapsed time and the terminator's waits
  BlockingPool& pool;  // the /proc scans for the run's leftovers
  std::shared_ptr<RunLedger> ledger =
      nullptr;               // holds the run's entry; none: the engine keeps none
  RawOutput rawOutput = {};  // empty, or called with every chunk of output before it is parsed
};

// The values an action runner is tuned with; the defaults are the application's.
struct ActionRunnerTunables {
  RunLogTunables log;
  // How long after the exit the run waits for the end of its output.
  Duration exitDrainTimeout = Duration::milliseconds(300);
  // Waits after SIGINT and SIGTERM on a cancel, and after SIGTERM for leftovers.
  TerminatorTiming cancelTiming{Duration::seconds(5), Duration::seconds(3),
                                Duration::milliseconds(50)};
};

class ActionRunner : public Actor, public std::enable_shared_from_this<ActionRunner> {
public:
  // A cancel that left survivors ends the run this long after the terminator returned.
  static constexpr Duration forcedEndDelay = Duration::seconds(2);

  // Starts nothing; `run` does.
  static std::shared_ptr<ActionRunner> create(const asio::any_io_executor& executor, RunID id,
                                              std::shared_ptr<SpawnedProcess> process,
                                              ResolvedLaunchSpec spec,
                                              const ActionRunnerDependencies& dependencies,
                                              ActionRunnerTunables tunables);
  // Finishes the outbound stream; a leftover clean-up already begun goes on without it.
  ~ActionRunner();

  // The engine's read end: one consumer, which handles each event before taking the next. While
  // the consumer falls behind, batches of lines that wait side by side become one, cut to the
  // log's caps.
  const EventStream<ActionRunnerEvent>& events() const { return outbound_; }
  const RunID& id() const { return id_; }
  // Its terminal takes the user's input while the run is running.
  const std::shared_ptr<SpawnedProcess>& process() const { return process_; }

  // Starts the run: its opening lines, the reading of its output and the time limit, when one
  // is given. Called once; does nothing once the run has ended.
  asio::awaitable<void> run(std::optional<Duration> timeout);
  // Stops the run and returns its final state: cancelled, or how the run ended when it ended
  // first. While another cancel or an exit is already ending the run, only waits for the end.
  asio::awaitable<ActionRunState> cancel(bool byUser);
  // The final state, once the run has ended.
  asio::awaitable<ActionRunState> waitUntilEnded();
  // Returns once the consumer has handled every event sent before the call, pending lines too.
  asio::awaitable<void> flushEvents();
  // Running until the run has ended, then its final state.
  asio::awaitable<ActionRunState> state();
  // As LogBuffer::page over the run's log.
  asio::awaitable<LogPage> logPage(std::optional<std::int64_t> after, std::int64_t limit);

  // "exited with code 0", "killed by signal 9 (Killed)", "timed out"...
  static std::string endLine(const ActionRunState& state);

private:
  using Step = std::function<void(ActionRunner&)>;

  ActionRunner(const asio::any_io_executor& executor, RunID id,
               std::shared_ptr<SpawnedProcess> process, ResolvedLaunchSpec spec,
               const ActionRunnerDependencies& dependencies, ActionRunnerTunables tunables);

  // Multi-step bodies, run on the strand.
  asio::awaitable<ActionRunState> cancelOnStrand(bool byUser);
  asio::awaitable<void> timeOutOnStrand(Duration timeout);
  // Reads the run's known descendants and which of its processes live, then finishes with them.
  asio::awaitable<void> endOnStrand(bool force);
  static asio::awaitable<void> endHolding(std::shared_ptr<ActionRunner> runner, bool force);

  void start(std::optional<Duration> timeout);
  void handleSignal(const RunSignal& signal);
  void endLater(bool force);
  // `leftovers`: the run's processes alive after its end.
  void finish(bool force, std::vector<ProcessBirth> leftovers);
  void cleanUpLeftovers(std::vector<ProcessBirth> leftovers);
  // Adds a line of the runner's own while the run is running; nothing once it has ended.
  void appendSystemLine(std::string_view text);

  // A task that waits `delay` on the monotonic clock and then runs `step` on the strand, unless
  // the runner is gone or, with WhenCancelled::skip, the wait was cancelled.
  Task<void> after(Duration delay, WhenCancelled whenCancelled, Step step);
  static asio::awaitable<void> consumeSignals(std::weak_ptr<ActionRunner> weak,
                                              std::shared_ptr<SpawnedProcess> process);
  static asio::awaitable<void> waitForTimeout(std::weak_ptr<ActionRunner> weak, EngineClock& clock,
                                              Duration timeout);

  const RunID id_;
  const std::shared_ptr<SpawnedProcess> process_;
  const ResolvedLaunchSpec spec_;
  const Duration started_;  // on the engine clock
  const ActionRunnerDependencies dependencies_;
  const ActionRunnerTunables tunables_;
  const LedgerWriter ledger_;  // over dependencies_.ledger; its writes never block the strand
  asio::any_io_executor executor_;

  EventStream<ActionRunnerEvent> outbound_;
  std::shared_ptr<RunLog> log_;  // sends its batches to outbound_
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
};

}  // namespace pierwick
