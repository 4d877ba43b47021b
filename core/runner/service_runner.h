// ServiceRunner: runs one service of one app, run after run. It spawns the service through the
// spawn helper on a pseudo-terminal, turns the output into styled log lines, decides when a run
// is alive and ready (a delay, or the health monitor), restarts a run that ended on its own with
// backoff until restarts pause, stops the whole process tree in timed steps and ends what a
// crashed run left behind. Everything it has to say leaves as RunnerEvents on one ordered stream
// that a pump hands to the sink: a run's log lines always before the state change that follows
// them. While the sink falls behind, a run's batches of lines that wait side by side become one,
// cut to the log's caps, so the queue never grows with the output.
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
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/blocking_pool.h"
#include "core/base/delayed_step.h"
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
#include "core/logs/log_buffer.h"
#include "core/logs/run_log.h"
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

// What a runner uses of the engine. The clock and the pool outlive every runner built with them.
struct RunnerDependencies {
  using Sink = std::function<asio::awaitable<void>(RunnerEvent)>;
  using ProbeFactory = std::function<std::shared_ptr<HealthProbe>(const ResolvedLaunchSpec&)>;
  using DockerStatus = std::function<DockerDaemon::Status(const Environment&)>;
  using StartBlocked = std::function<std::optional<PierwickError>(const ServiceID&)>;

  EngineClock& clock;  // readiness, ready-after delays, restart backoff
  BlockingPool& pool;  // resolving launches, Docker checks, /proc scans: off the strand
  std::shared_ptr<RunLedger> ledger = nullptr;  // none: the engine keeps no ledger
  Sink sink = {};                               // empty: events are dropped
  // Empty: the standard probes of HealthProbeFactory, run on `pool`.
  ProbeFactory probeFactory = {};
  // Where a run that must own its listener finds the machine's listeners and processes;
  // absent: the machine's own.
  std::optional<OwnedListenerProbe::Sources> listenerSources = std::nullopt;
  DockerStatus dockerStatus = [](const Environment& environment) {
    return DockerEnvironment::daemonStatus(environment);
  };
  StartBlocked startBlocked = {};  // empty: never blocks
};

// The values a runner is tuned with; the defaults are the application's.
struct RunnerTunables {
  RunLogTunables log;
  Duration aliveConfirmDelay = Duration::milliseconds(200);
  Duration exitDrainTimeout = Duration::milliseconds(300);
  // The terminator's waits in every stop; absent: the service's stop timeout, then 3 s for
  // SIGTERM, with the process table read every 50 ms.
  std::optional<TerminatorTiming> stopTiming;
};

class ServiceRunner final : public Actor, public std::enable_shared_from_this<ServiceRunner> {
public:
  struct Passkey {
  private:
    Passkey() = default;
    friend class ServiceRunner;
  };

  // Starts the pump of the outbound stream. The runner publishes nothing until asked.
  static std::shared_ptr<ServiceRunner> create(const asio::any_io_executor& executor,
                                               LaunchContext context,
                                               const RunnerDependencies& dependencies,
                                               RunnerTunables tunables);
  ServiceRunner(Passkey, const asio::any_io_executor& executor, LaunchContext context,
                const RunnerDependencies& dependencies, RunnerTunables tunables);
  ~ServiceRunner();

  // Spawns a run. True once the run is in the ledger and its health monitor started; false when
  // a run is already starting or running. Throws PierwickError: alreadyStopping while a stop is
  // under way, the refusal of the start-blocked hook, dockerUnavailable, or why the launch
  // failed; each after logging it and publishing the state.
  asio::awaitable<bool> start(bool resetRestarts);
  // Stops the run's whole tree in timed steps, and cancels a scheduled restart. True when a run
  // was stopped, or without a run when a restart, a wait or a block was cleared; false when
  // nothing changed, or when another stop of the same run was under way (once that one ended).
  asio::awaitable<bool> stop();
  // Writes `text` and a line feed to the run's terminal. Throws PierwickError notFound ("<name>
  // is not running") unless a run is starting, running or stopping without a stop requested;
  // the write's own failure passes unchanged.
  asio::awaitable<void> sendInput(std::string text);
  // Writes Ctrl-C (0x03) to the run's terminal, on the same terms as sendInput.
  asio::awaitable<void> sendInterrupt();
  // ready: the service is or becomes ready. exited: it is stopped or exited with no restart
  // scheduled, or ends so. timedOut: `timeout` passed on the engine clock first. cancelled: the
  // caller was cancelled.
  asio::awaitable<ReadyOutcome> waitUntilReady(Duration timeout);
  // Returns once the current run has ended; at once without one.
  asio::awaitable<void> waitForFinalize();
  // The configuration from now on. A run under way goes on as it is; the snapshot's
  // pendingRestart says whether the new configuration would launch it differently.
  asio::awaitable<void> updateContext(LaunchContext context);
  // The Docker daemon's status when the service's command needs Docker; nothing when it does
  // not, when no status hook is set, or when the launch cannot be resolved.
  asio::awaitable<std::optional<DockerDaemon::Status>> isBlockedOnDocker();
  // Marks a stopped or exited service as waiting for its dependencies; else nothing.
  asio::awaitable<void> markWaiting();
  // Marks a stopped or exited service as blocked for `reason` and logs why; else nothing.
  asio::awaitable<void> markBlocked(std::string reason);
  // The service left the configuration: no restart is scheduled any more. A later
  // updateContext brings it back.
  asio::awaitable<void> markRemovedFromConfig();
  // Logs "▸ " and `text` under the current run, else the last run, else a new run id.
  asio::awaitable<void> appendNotice(std::string text);
  // As LogBuffer::page over the service's log, which runs share.
  asio::awaitable<LogPage> logPage(std::optional<std::int64_t> after, std::int64_t limit);
  asio::awaitable<ServiceSnapshot> snapshot();
  // Whether a run is starting, running or stopping.
  asio::awaitable<bool> isActive();
  // The ports of the active run; nothing when no run is active.
  asio::awaitable<std::optional<std::vector<int>>> activePorts();
  // Returns once the sink has handled every event yielded before the call, pending lines too.
  asio::awaitable<void> flushEvents();

  const ServiceID& id() const { return id_; }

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
  using Step = std::function<void(ServiceRunner&)>;

  // Multi-step bodies of the public operations, run on the strand.
  asio::awaitable<bool> startOnStrand(bool resetRestarts);
  asio::awaitable<bool> stopOnStrand();
  asio::awaitable<ReadyOutcome> waitUntilReadyOnStrand(Duration timeout);
  asio::awaitable<void> waitForFinalizeOnStrand();
  asio::awaitable<void> runScheduledRestart();
  static asio::awaitable<void> runScheduledRestartHolding(std::shared_ptr<ServiceRunner> runner);

  // The run's output pump and its health monitor hand their elements over through these.
  static asio::awaitable<void> pumpOutput(std::weak_ptr<ServiceRunner> weak,
                                          std::shared_ptr<SpawnedProcess> process, RunID runID);
  static asio::awaitable<void> forwardHealth(std::weak_ptr<ServiceRunner> weak, RunID runID,
                                             HealthResult result, HealthState state);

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
  TerminatorTiming stopTiming(const StopSpec& stop) const;
  void failStart(const PierwickError& error, const RunID& newRunID);
  void confirmAlive(const RunID& runID);
  void markReady(const RunID& runID);
  void applyHealth(const HealthResult& result, const HealthState& state, const RunID& runID);
  void updateReadiness(bool healthy);
  void handleOutput(RunSignal signal, const RunID& runID);
  // Reads what a run that ended by itself left behind, then calls handleExit.
  asio::awaitable<void> finalise(RunID runID, bool forced);
  static asio::awaitable<void> finaliseHolding(std::shared_ptr<ServiceRunner> runner, RunID runID,
                                               bool forced);
  void finaliseLater(const RunID& runID, bool forced);
  // `leftovers`: the run's processes alive after its end; only a run whose stop was not
  // requested looks for them.
  void handleExit(const RunID& runID, bool forced, std::vector<ProcessBirth> leftovers);
  void cleanUpLeftovers(const Run& run, std::vector<ProcessBirth> leftovers);
  void scheduleRestart(const RestartSpec& rule, const RunID& runID);
  void cancelRestart();
  void resumeReadyWaiters(ReadyOutcome outcome);
  void appendSystemLine(std::string_view text, const RunID& runID);
  void publish();  // pending lines, then the snapshot
  void yield(RunnerEvent event);

  // A task that waits `delay` on `clock` and then runs `step` on the strand, unless the runner
  // is gone or, with WhenCancelled::skip, the wait was cancelled.
  Task<void> after(Duration delay, EngineClock& clock, WhenCancelled whenCancelled, Step step);

  ServiceID id_;
  RunnerDependencies dependencies_;
  RunnerTunables tunables_;
  LedgerWriter ledger_;  // over dependencies_.ledger; its writes never block the strand
  LaunchContext context_;
  std::uint64_t contextUpdates_ = 0;  // tells an update that a newer one overtook it
  ServiceSnapshot snapshot_;
  std::optional<Run> run_;
  std::int64_t runCount_ = 0;
  EventStream<RunnerEvent> outbound_;
  std::shared_ptr<RunLog> log_;  // sends its batches to outbound_
  std::optional<Task<void>> restartTask_;
  std::optional<Task<void>> cleanupTask_;
  std::map<std::uint64_t, OneShot<ReadyOutcome>> readyWaiters_;
  std::uint64_t nextWaiterKey_ = 0;
  std::vector<OneShot<void>> exitWaiters_;
  asio::any_io_executor executor_;
};

}  // namespace pierwick
