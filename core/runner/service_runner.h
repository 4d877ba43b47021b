// ServiceRunner: runs one service of one app, run after run. It spawns the service through the
// spawn helper on a pseudo-terminal, turns the output into styled log lines, decides when a run
// is alive and ready (a delay, or the health monitor), restarts a run that ended on its own with
// backoff until restarts pause, stops the whole process tree in timed steps and ends what a
// crashed run left behind. Everything it has to say leaves as RunnerEvents on one ordered stream
// that a pump hands to the environment's sink: a run's log lines always before the state change
// that follows them. While the sink falls behind, a run's batches of lines that wait side by side
// become one, cut to the log's caps, so the queue never grows with the output.
//
// The runner is an actor: its state is touched only on its strand, and its timers and pumps hold
// it weakly, so a late timer of a finished run (checked by run id) or of a dropped runner does
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/blocking_pool.h"
#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/event_stream.h"
#include "core/base/identifiers.h"
#include "core/base/one_shot.h"
#include "core/base/pierwick_error.h"
#include "core/base/task.h"
#include "core/docker/docker_environment.h"
#include "core/health/health_monitor.h"
#include "core/health/health_probe.h"
#include "core/health/health_result.h"
#include "core/health/owned_listener_probe.h"
#include "core/ledger/ledger_writer.h"
#include "core/ledger/run_ledger.h"
#include "core/logs/ansi_parser.h"
#include "core/logs/log_buffer.h"
#include "core/logs/styled_line.h"
#include "core/process/launch_spec.h"
#include "core/process/process_terminator.h"
#include "core/process/spawned_process.h"
#include "core/runner/service_snapshot.h"

namespace pierwick {

struct RunnerEvent {
  struct State {
    ServiceSnapshot snapshot;
  };
  struct Health {
    ServiceID service;
    RunID runID;
    HealthResult result;
  };
  struct Logs {
    ServiceID service;
    RunID runID;
    std::vector<StyledLine> lines;  // in sequence order
  };
  struct SpawnFailed {
    ServiceID service;
  };
  std::variant<State, Health, Logs, SpawnFailed> value;
};

enum class ReadyOutcome { ready, exited, timedOut, cancelled };

// The services and limits a runner is built with. `clock` and `pool` must outlive every runner
// built with them; so must `ledger` when present.
struct RunnerEnvironment {
  using Sink = std::function<asio::awaitable<void>(RunnerEvent)>;
  using ProbeFactory = std::function<std::shared_ptr<HealthProbe>(const ResolvedLaunchSpec&)>;
  using DockerStatus = std::function<DockerDaemon::Status(const Environment&)>;
  using StartBlocked = std::function<std::optional<PierwickError>(const ServiceID&)>;

  EngineClock* clock = nullptr;
  // Where resolving a launch, Docker checks and /proc scans run, off the runner's strand.
  BlockingPool* pool = nullptr;
  std::shared_ptr<RunLedger> ledger;
  Sink sink;
  std::int64_t logLineCap = LogBuffer::defaultLineCap;
  std::int64_t logByteCap = LogBuffer::defaultByteCap;
  std::function<TerminatorTiming(const StopSpec&)> terminatorTiming = [](const StopSpec& stop) {
    return TerminatorTiming::forStop(stop.timeout);
  };
  // Empty: every check of a run fails with a detail saying no probe could be made.
  ProbeFactory probeFactory;
  // Where a run that must own its listener finds the machine's listeners and processes;
  // absent: the machine's own.
  std::optional<OwnedListenerProbe::Sources> listenerSources;
  DockerStatus dockerStatus = [](const Environment& environment) {
    return DockerEnvironment::daemonStatus(environment);
  };
  Duration aliveConfirmDelay = Duration::milliseconds(200);
  Duration exitDrainTimeout = Duration::milliseconds(300);
  Duration partialLineDelay = Duration::milliseconds(250);
  Duration logFlushInterval = Duration::milliseconds(33);
  StartBlocked startBlocked;  // empty: never blocks
};

// A PierwickError's message, or the error's own description.
std::string errorMessage(const std::exception& error);

class ServiceRunner final : public Actor, public std::enable_shared_from_this<ServiceRunner> {
public:
  struct Passkey {
  private:
    Passkey() = default;
    friend class ServiceRunner;
  };

  // Starts the pump of the outbound stream. The runner publishes nothing until asked.
  static std::shared_ptr<ServiceRunner> create(const asio::any_io_executor& executor,
                                               LaunchContext context, RunnerEnvironment env);
  ServiceRunner(Passkey, const asio::any_io_executor& executor, LaunchContext context,
                RunnerEnvironment env);
  ~ServiceRunner();

  // False when already starting or running. Throws PierwickError: alreadyStopping, the
  // environment's refusal, or why the launch failed (after logging and publishing it).
  asio::awaitable<bool> start(bool resetRestarts);
  // True when a run was stopped; false when another stop of the same run was under way.
  asio::awaitable<bool> stop();
  asio::awaitable<void> sendInput(std::string text);
  asio::awaitable<void> sendInterrupt();
  asio::awaitable<ReadyOutcome> waitUntilReady(Duration timeout);
  asio::awaitable<void> waitForFinalize();
  asio::awaitable<void> updateContext(LaunchContext context);
  asio::awaitable<std::optional<DockerDaemon::Status>> isBlockedOnDocker();
  asio::awaitable<void> markWaiting();
  asio::awaitable<void> markBlocked(std::string reason);
  asio::awaitable<void> markRemovedFromConfig();
  asio::awaitable<void> appendNotice(std::string text);
  asio::awaitable<LogPage> logPage(std::optional<std::int64_t> after, std::int64_t limit);
  asio::awaitable<ServiceSnapshot> snapshot();
  asio::awaitable<bool> isActive();
  asio::awaitable<std::optional<std::vector<int>>> activePorts();
  // Returns once the sink has handled every event yielded before the call, pending lines too.
  asio::awaitable<void> flushEvents();

  const ServiceID& id() const { return id_; }

  // For the runner's own output pump and health monitor: hop onto the strand with one element.
  asio::awaitable<void> deliverOutput(RunSignal signal, RunID runID);
  asio::awaitable<void> deliverEnd(RunID runID);
  asio::awaitable<void> deliverHealth(HealthResult result, HealthState state, RunID runID);

private:
  struct Run {
    RunID id;
    std::int64_t number = 0;
    ResolvedLaunchSpec spec;
    std::shared_ptr<SpawnedProcess> process;
    bool stopRequested = false;
    std::optional<ExitStatus> exitStatus;
    std::optional<Duration> readySince;
    std::shared_ptr<HealthMonitor> monitor;
    std::vector<Task<void>> timers;
  };

  // Bodies of the public operations, run on the strand.
  asio::awaitable<bool> startOnStrand(bool resetRestarts);
  asio::awaitable<bool> stopOnStrand();
  asio::awaitable<ReadyOutcome> waitUntilReadyOnStrand(Duration timeout);
  asio::awaitable<void> waitForFinalizeOnStrand();
  asio::awaitable<void> flushEventsOnStrand();
  asio::awaitable<void> runScheduledRestart();
  static asio::awaitable<void> runScheduledRestartHolding(std::shared_ptr<ServiceRunner> runner);
  template <class T>
  asio::awaitable<T> perform(std::function<T(ServiceRunner&)> body);
  // The running process, which takes input; throws notFound when there is none.
  std::shared_ptr<SpawnedProcess> processTakingInput() const;
  asio::awaitable<void> updateContextOnStrand(LaunchContext context);
  // `resolved`: `context` resolved, or nothing when that failed or no run was active.
  void applyContext(const LaunchContext& context,
                    const std::optional<ResolvedLaunchSpec>& resolved);

  // The daemon's status when `spec` runs Docker, asked on the pool; nothing otherwise.
  asio::awaitable<std::optional<DockerDaemon::Status>> dockerStatusOf(
      const ResolvedLaunchSpec& spec) const;
  asio::awaitable<std::optional<PierwickError>> dockerBlockReason(
      const ResolvedLaunchSpec& spec) const;
  std::shared_ptr<HealthProbe> makeProbe(const ResolvedLaunchSpec& spec,
                                         const SpawnedProcess& process) const;
  void failStart(const PierwickError& error, const RunID& newRunID);
  void confirmAlive(const RunID& runID);
  void markReady(const RunID& runID);
  void applyHealth(const HealthResult& result, const HealthState& state, const RunID& runID);
  void updateReadiness(bool healthy);
  void handleOutput(RunSignal signal, const RunID& runID);
  // Reads the run's known births when its stop was not requested, then calls handleExit.
  asio::awaitable<void> finalise(RunID runID, bool forced);
  static asio::awaitable<void> finaliseHolding(std::shared_ptr<ServiceRunner> runner, RunID runID,
                                               bool forced);
  void finaliseLater(const RunID& runID, bool forced);
  // `knownBirths`: the run's descendants in the ledger; only a run whose stop was not requested
  // needs them, to find its leftovers.
  void handleExit(const RunID& runID, bool forced, std::vector<ProcessBirth> knownBirths);
  void cleanUpLeftovers(const Run& run, std::vector<ProcessBirth> knownBirths);
  void scheduleRestart(const RestartSpec& rule, const RunID& runID);
  void cancelRestart();
  void resumeReadyWaiters(ReadyOutcome outcome);
  void appendSystemLine(std::string_view text, const RunID& runID);
  void appendOutputLines(std::vector<ParsedLine> lines, const RunID& runID);
  void schedulePartialFlush(const RunID& runID);
  void flushPartialLine(const RunID& runID);
  void scheduleFlush();
  void flushPendingLines();
  void publish();  // pending lines, then the snapshot
  void yield(RunnerEvent event);

  // A task that waits `delay` (on the engine clock when `onEngineClock`, else on the system's
  // monotonic clock) and then runs `step` on the strand, unless the runner is gone or, when
  // `skipWhenCancelled`, the wait was cancelled.
  Task<void> after(Duration delay, bool onEngineClock, bool skipWhenCancelled,
                   std::function<void(ServiceRunner&)> step);

  ServiceID id_;
  RunnerEnvironment env_;
  LedgerWriter ledger_;  // over env_.ledger; its writes never block the strand
  LaunchContext context_;
  std::uint64_t contextUpdates_ = 0;  // tells an update that a newer one overtook it
  ServiceSnapshot snapshot_;
  std::optional<Run> run_;
  std::int64_t runCount_ = 0;
  LogBuffer log_;
  ANSIParser parser_;
  std::vector<StyledLine> pendingLines_;
  std::optional<Task<void>> flushTask_;
  std::optional<Task<void>> partialTask_;
  std::uint64_t partialGeneration_ = 0;  // tells a superseded partial-line timer to do nothing
  std::optional<Task<void>> restartTask_;
  std::optional<Task<void>> cleanupTask_;
  std::map<std::uint64_t, OneShot<ReadyOutcome>> readyWaiters_;
  std::uint64_t nextWaiterKey_ = 0;
  std::vector<OneShot<void>> exitWaiters_;
  EventStream<RunnerEvent> outbound_;
  asio::any_io_executor executor_;
};

}  // namespace pierwick
