// ServiceRunner: one service's runs, from spawn to finalisation, and their events.
#include "core/runner/service_runner.h"

#include <fmt/format.h>
#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "core/base/logger.h"
#include "core/base/steady_clock.h"
#include "core/base/system_clock.h"
#include "core/config/service_rules.h"
#include "core/health/health_probe_factory.h"
#include "core/ledger/run_termination.h"

namespace pierwick {
namespace {

const Logger logger("runner");

// The terminator's waits and polls are real time, whatever clock the runner is given.
EngineClock& stepClock() {
  static SystemClock clock;
  return clock;
}

// Stands in for a probe when none can be made: the check fails, saying why.
class MissingProbe final : public HealthProbe {
public:
  asio::awaitable<HealthResult> check(Duration /*deadline*/) override {
    co_return HealthResult{false, Duration(), "no probe is available for this health check",
                           currentDate()};
  }
};

asio::awaitable<void> pumpEvents(EventStream<RunnerEvent> stream, RunnerDependencies::Sink sink) {
  while (true) {
    std::optional<RunnerEvent> event = co_await stream.next();
    if (!event) {
      co_return;
    }
    if (!sink) {
      continue;
    }
    try {
      co_await sink(std::move(*event));
    } catch (const std::exception& error) {
      // A failing consumer loses that event, never the ones after it.
      logger.error("the consumer of a runner's events failed on one: {}", error.what());
    }
  }
}

RunLog::Send sendingTo(EventStream<RunnerEvent> stream, ServiceID service) {
  return [stream, service](const RunID& runID, std::vector<StyledLine> lines) {
    stream.send(RunnerEvent{RunnerEvent::Logs{service, runID, std::move(lines)}});
  };
}

bool isStoppedOrExited(const ServiceSnapshot& snapshot) {
  return snapshot.process.is<ProcessState::Stopped>() ||
         snapshot.process.is<ProcessState::Exited>();
}

}  // namespace

// --- construction -----------------------------------------------------------------------------

std::shared_ptr<ServiceRunner> ServiceRunner::create(const asio::any_io_executor& executor,
                                                     LaunchContext context,
                                                     const RunnerDependencies& dependencies,
                                                     RunnerTunables tunables) {
  auto runner = std::make_shared<ServiceRunner>(Passkey(), executor, std::move(context),
                                                dependencies, std::move(tunables));
  Task<void>(executor, pumpEvents(runner->outbound_, runner->dependencies_.sink));
  return runner;
}

ServiceRunner::ServiceRunner(Passkey, const asio::any_io_executor& executor, LaunchContext context,
                             const RunnerDependencies& dependencies, RunnerTunables tunables)
    : Actor(executor),
      id_{context.appID, context.service.name},
      dependencies_(dependencies),
      tunables_(std::move(tunables)),
      ledger_(executor, dependencies_.ledger),
      context_(std::move(context)),
      snapshot_(ServiceSnapshot::initial(id_, context_.service.health.has_value(),
                                         context_.service.restart.policy)),
      outbound_(foldingBatches<RunnerEvent::Logs, RunnerEvent>(tunables_.log)),
      log_(RunLog::create(strand(), SteadyClock::shared(), tunables_.log,
                          sendingTo(outbound_, id_))),
      executor_(executor) {}

ServiceRunner::~ServiceRunner() { outbound_.finish(); }

Task<void> ServiceRunner::after(Duration delay, EngineClock& clock, WhenCancelled whenCancelled,
                                Step step) {
  return delayedStep(weak_from_this(), strand(), clock, delay, whenCancelled, std::move(step));
}

// --- events -------------------------------------------------------------------------------------

void ServiceRunner::yield(RunnerEvent event) { outbound_.send(std::move(event)); }

void ServiceRunner::publish() {
  log_->flush();
  yield(RunnerEvent{RunnerEvent::State{snapshot_}});
}

asio::awaitable<void> ServiceRunner::flushEvents() {
  auto flush = [this] { log_->flush(); };
  co_await onStrand(std::move(flush));
  co_await outbound_.barrier();
}

// --- small operations on the strand -------------------------------------------------------------

asio::awaitable<void> ServiceRunner::sendInput(std::string text) {
  auto takeProcess = [this] { return processTakingInput(); };
  const std::shared_ptr<SpawnedProcess> process = co_await onStrand(takeProcess);
  co_await process->write(text + "\n");
}

asio::awaitable<void> ServiceRunner::sendInterrupt() {
  auto takeProcess = [this] { return processTakingInput(); };
  const std::shared_ptr<SpawnedProcess> process = co_await onStrand(takeProcess);
  co_await process->write(std::string(1, '\x03'));
}

std::shared_ptr<SpawnedProcess> ServiceRunner::processTakingInput() const {
  if (!run_ || !snapshot_.process.isActive() || run_->stopRequested) {
    throw PierwickError(PierwickError::Code::notFound, id_.name + " is not running",
                        {{std::string(detailKey::service), id_.name}});
  }
  return run_->process;
}

asio::awaitable<void> ServiceRunner::appendNotice(std::string text) {
  auto append = [this, line = "▸ " + text] {
    const RunID runID = run_ ? run_->id : snapshot_.runID.value_or(RunID::random());
    log_->appendSystemLine(line, runID);
  };
  co_await onStrand(std::move(append));
}

asio::awaitable<LogPage> ServiceRunner::logPage(std::optional<std::int64_t> after,
                                                std::int64_t limit) {
  auto read = [this, after, limit] { return log_->page(after, limit); };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<ServiceSnapshot> ServiceRunner::snapshot() {
  auto read = [this] { return snapshot_; };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<bool> ServiceRunner::isActive() {
  auto read = [this] { return snapshot_.process.isActive(); };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<std::optional<std::vector<int>>> ServiceRunner::activePorts() {
  auto read = [this] {
    return run_ && snapshot_.process.isActive() ? std::optional<std::vector<int>>(run_->spec.ports)
                                                : std::nullopt;
  };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<void> ServiceRunner::markWaiting() {
  auto mark = [this] {
    if (isStoppedOrExited(snapshot_) && !snapshot_.readiness.is<Readiness::Waiting>()) {
      snapshot_.readiness = Readiness{Readiness::Waiting{}};
      publish();
    }
  };
  co_await onStrand(std::move(mark));
}

asio::awaitable<void> ServiceRunner::markBlocked(std::string reason) {
  auto mark = [this, reason = std::move(reason)] {
    if (!isStoppedOrExited(snapshot_)) {
      return;
    }
    snapshot_.readiness = Readiness{Readiness::Blocked{reason}};
    log_->appendSystemLine("▸ blocked: " + reason, snapshot_.runID.value_or(RunID::random()));
    publish();
  };
  co_await onStrand(std::move(mark));
}

asio::awaitable<void> ServiceRunner::markRemovedFromConfig() {
  auto mark = [this] {
    if (snapshot_.removedFromConfig) {
      return;
    }
    snapshot_.removedFromConfig = true;
    cancelRestart();
    publish();
  };
  co_await onStrand(std::move(mark));
}

asio::awaitable<void> ServiceRunner::updateContext(LaunchContext context) {
  co_await onStrand(updateContextOnStrand(std::move(context)));
}

asio::awaitable<void> ServiceRunner::updateContextOnStrand(LaunchContext context) {
  const std::uint64_t update = ++contextUpdates_;
  std::optional<ResolvedLaunchSpec> resolved;
  if (run_ && snapshot_.process.isActive()) {
    try {
      resolved = co_await LaunchSpecResolver::resolve(dependencies_.pool, context);
    } catch (const PierwickError& error) {
      // A context that no longer resolves differs from the running one; the next start will
      // report why.
      logger.info("{}: the changed configuration cannot be resolved: {}", id_.name, error.what());
    }
  }
  // The resolving ran off the strand: a newer update that arrived meanwhile has the last word.
  if (update == contextUpdates_) {
    applyContext(context, resolved);
  }
}

void ServiceRunner::applyContext(const LaunchContext& context,
                                 const std::optional<ResolvedLaunchSpec>& resolved) {
  context_ = context;
  bool changed = false;
  if (run_ && snapshot_.process.isActive()) {
    const bool pending = !resolved || *resolved != run_->spec;
    changed = pending != snapshot_.pendingRestart;
    snapshot_.pendingRestart = pending;
  } else {
    const bool hasHealthCheck = context_.service.health.has_value();
    const RestartPolicyKind policy = context_.service.restart.policy;
    if (hasHealthCheck != snapshot_.hasHealthCheck || policy != snapshot_.restartPolicy) {
      snapshot_.hasHealthCheck = hasHealthCheck;
      snapshot_.restartPolicy = policy;
      snapshot_.health = hasHealthCheck ? HealthState{HealthState::Checking{}}
                                        : HealthState{HealthState::NotConfigured{}};
      changed = true;
    }
  }
  if (snapshot_.removedFromConfig) {
    snapshot_.removedFromConfig = false;
    changed = true;
  }
  if (changed) {
    publish();
  }
}

asio::awaitable<std::optional<DockerDaemon::Status>> ServiceRunner::isBlockedOnDocker() {
  auto readContext = [this] { return context_; };
  const LaunchContext context = co_await onStrand(readContext);
  std::optional<ResolvedLaunchSpec> spec;
  try {
    spec = co_await LaunchSpecResolver::resolve(dependencies_.pool, context);
  } catch (const PierwickError& error) {
    // The start will report why; Docker is not what holds it up.
    logger.info("{}: cannot resolve its launch to check Docker: {}", id_.name, error.what());
    co_return std::nullopt;
  }
  co_return co_await dockerStatusOf(*spec);
}

asio::awaitable<std::optional<DockerDaemon::Status>> ServiceRunner::dockerStatusOf(
    const ResolvedLaunchSpec& spec) const {
  if (!DockerDaemon::isNeeded(spec.command) || !dependencies_.dockerStatus) {
    co_return std::nullopt;
  }
  // Plain pointers: under g++ 12, BlockingPool::run destroys its work object twice, which only
  // a work object without a destructor survives.
  const RunnerDependencies::DockerStatus* const status = &dependencies_.dockerStatus;
  const Environment* const environment = &spec.env;
  auto ask = [status, environment] { return (*status)(*environment); };
  co_return co_await dependencies_.pool.run(ask);
}

asio::awaitable<std::optional<PierwickError>> ServiceRunner::dockerBlockReason(
    const ResolvedLaunchSpec& spec) const {
  const std::optional<DockerDaemon::Status> status = co_await dockerStatusOf(spec);
  const auto* unreachable = status ? std::get_if<DockerDaemon::Unreachable>(&*status) : nullptr;
  if (unreachable == nullptr || unreachable->socket.empty()) {
    co_return std::nullopt;
  }
  co_return PierwickError(
      PierwickError::Code::dockerUnavailable, std::string(DockerDaemon::notRunningReason),
      {{std::string(detailKey::service), id_.name}, {"socket", unreachable->socket}});
}

// --- start ------------------------------------------------------------------------------------

asio::awaitable<bool> ServiceRunner::start(bool resetRestarts) {
  co_return co_await onStrand(startOnStrand(resetRestarts));
}

void ServiceRunner::failStart(const PierwickError& error, const RunID& newRunID) {
  const RunID runID = snapshot_.runID.value_or(newRunID);
  if (error.code() == PierwickError::Code::dockerUnavailable) {
    const auto socket = error.details().find("socket");
    log_->appendSystemLine(
        fmt::format(
            "▸ {}: nothing answered at {}", error.message(),
            socket == error.details().end() ? std::string("the Docker socket") : socket->second),
        runID);
    snapshot_.readiness =
        Readiness{Readiness::Blocked{std::string(DockerDaemon::notRunningReason)}};
    publish();
    return;
  }
  log_->appendSystemLine("▸ failed to start: " + error.message(), runID);
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  publish();
  yield(RunnerEvent{RunnerEvent::SpawnFailed{id_}});
}

asio::awaitable<void> ServiceRunner::pumpOutput(std::weak_ptr<ServiceRunner> weak,
                                                std::shared_ptr<SpawnedProcess> process,
                                                RunID runID) {
  while (true) {
    std::optional<RunSignal> signal = co_await process->next();
    if (!signal) {
      break;
    }
    const std::shared_ptr<ServiceRunner> runner = weak.lock();
    if (!runner) {
      continue;  // drained without effect
    }
    auto handle = [self = runner.get(), item = std::move(*signal), runID]() mutable {
      self->handleOutput(std::move(item), runID);
    };
    co_await runner->onStrand(std::move(handle));
  }
  if (const std::shared_ptr<ServiceRunner> runner = weak.lock()) {
    co_await runner->onStrand(runner->finalise(runID, false));
  }
}

asio::awaitable<void> ServiceRunner::forwardHealth(std::weak_ptr<ServiceRunner> weak, RunID runID,
                                                   HealthResult result, HealthState state) {
  const std::shared_ptr<ServiceRunner> runner = weak.lock();
  if (!runner) {
    co_return;
  }
  auto apply = [self = runner.get(), runID, result = std::move(result), state = std::move(state)] {
    self->applyHealth(result, state, runID);
  };
  co_await runner->onStrand(std::move(apply));
}

namespace {

// False while a run starts or runs; throws alreadyStopping while one stops.
bool isFreeToStart(const ServiceSnapshot& snapshot, const std::string& name) {
  if (snapshot.process.is<ProcessState::Stopping>()) {
    throw PierwickError(PierwickError::Code::alreadyStopping, name + " is stopping");
  }
  return !snapshot.process.is<ProcessState::Starting>() &&
         !snapshot.process.is<ProcessState::Running>();
}

}  // namespace

asio::awaitable<bool> ServiceRunner::startOnStrand(bool resetRestarts) {
  if (!isFreeToStart(snapshot_, id_.name)) {
    co_return false;
  }
  if (dependencies_.startBlocked) {
    if (std::optional<PierwickError> refusal = dependencies_.startBlocked(id_)) {
      log_->appendSystemLine("▸ not started: " + refusal->message(),
                             snapshot_.runID.value_or(RunID::random()));
      publish();
      throw *refusal;
    }
  }
  if (restartTask_) {
    restartTask_->cancel();
    restartTask_.reset();
  }
  snapshot_.restart.nextAttemptIn.reset();
  if (resetRestarts) {
    snapshot_.restart = RestartInfo{};
  }
  const RunID runID = RunID::random();

  ResolvedLaunchSpec spec;
  std::optional<PierwickError> failure;
  try {
    spec = co_await LaunchSpecResolver::resolve(dependencies_.pool, context_);
    failure = co_await dockerBlockReason(spec);
  } catch (const PierwickError& error) {
    failure = error;
  }
  // Resolving and asking Docker ran off the strand: a stop that cancelled this start, or
  // another start, may have come meanwhile.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    throw asio::system_error(asio::error::operation_aborted);
  }
  if (!isFreeToStart(snapshot_, id_.name)) {
    co_return false;
  }
  std::shared_ptr<SpawnedProcess> process;
  if (!failure) {
    try {
      process = ProcessLauncher::launchWithTerminal(executor_, spec, runID);
    } catch (const PierwickError& error) {
      failure = error;
    } catch (const std::exception& error) {
      failure = PierwickError(PierwickError::Code::ioError, error.what());
    }
  }
  if (failure) {
    failStart(*failure, runID);
    throw *failure;
  }
  // The process exists: a cancelled caller must not leave it running unrecorded or unchecked.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());

  runCount_ += 1;
  run_.emplace();
  run_->id = runID;
  run_->number = runCount_;
  run_->spec = spec;
  run_->process = process;

  ledger_.record(LedgerEntry::make(id_.app, id_.name, runID, process->birth(), process->pgid(), {},
                                   currentDate()));

  snapshot_.runID = runID;
  snapshot_.rootProcess = process->birth();
  snapshot_.process = ProcessState{ProcessState::Starting{}};
  snapshot_.hasHealthCheck = spec.health.has_value();
  snapshot_.restartPolicy = spec.restart.policy;
  snapshot_.health = spec.health ? HealthState{HealthState::Checking{}}
                                 : HealthState{HealthState::NotConfigured{}};
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  snapshot_.pendingRestart = false;
  publish();

  log_->appendSystemLine(fmt::format("▸ starting (run {})", run_->number), runID);
  if (spec.notice) {
    log_->appendSystemLine("▸ " + *spec.notice, runID);
  }
  // The output pump is not among the run's timers: it ends by itself once the stream ends, and
  // what it still delivers for a finalised run is dropped by the run id.
  Task<void>(executor_, pumpOutput(weak_from_this(), process, runID));
  run_->timers.push_back(after(tunables_.aliveConfirmDelay, SteadyClock::shared(),
                               WhenCancelled::skip,
                               [runID](ServiceRunner& runner) { runner.confirmAlive(runID); }));
  // The start returns once the run is in the ledger, as a stop returns once it is gone.
  if (!spec.health) {
    co_await ledger_.landed();
    co_return true;
  }
  std::shared_ptr<HealthProbe> probe = makeProbe(spec, *process);
  std::weak_ptr<ServiceRunner> weak = weak_from_this();
  HealthMonitor::UpdateHandler onUpdate = [weak](RunID id, HealthResult result, HealthState state) {
    return forwardHealth(weak, id, std::move(result), std::move(state));
  };
  std::shared_ptr<HealthMonitor> monitor = HealthMonitor::create(
      executor_, std::move(probe), *spec.health, runID, dependencies_.clock, std::move(onUpdate));
  run_->monitor = monitor;
  co_await monitor->start();
  co_await ledger_.landed();
  co_return true;
}

std::shared_ptr<HealthProbe> ServiceRunner::makeProbe(const ResolvedLaunchSpec& spec,
                                                      const SpawnedProcess& process) const {
  std::shared_ptr<HealthProbe> probe =
      dependencies_.probeFactory ? dependencies_.probeFactory(spec)
                                 : HealthProbeFactory::make(spec.health, spec, dependencies_.pool);
  if (!probe) {
    return std::make_shared<MissingProbe>();
  }
  const std::optional<int> port = localPort(spec.health->kind);
  if (!spec.listenerOwnership.value_or(false) || !port) {
    return probe;
  }
  // A worktree copy uses the main copy's ports: only a listener of this run proves it ready.
  const auto worktree = context_.pierwickEnvironment.find("PIERWICK_WORKTREE");
  const std::string owner =
      (worktree == context_.pierwickEnvironment.end() ? "this worktree" : worktree->second) +
      "'s " + id_.name;
  OwnedListenerProbe::Sources sources =
      dependencies_.listenerSources.value_or(OwnedListenerProbe::standardSources());
  return std::make_shared<OwnedListenerProbe>(std::move(probe), *port, process.pgid(),
                                              process.birth(), owner, dependencies_.pool,
                                              std::move(sources));
}

void ServiceRunner::confirmAlive(const RunID& runID) {
  if (!run_ || run_->id != runID || !snapshot_.process.is<ProcessState::Starting>()) {
    return;
  }
  snapshot_.process = ProcessState{ProcessState::Running{}};
  if (!run_->spec.health) {
    run_->timers.push_back(after(run_->spec.readyAfter, dependencies_.clock, WhenCancelled::skip,
                                 [runID](ServiceRunner& runner) { runner.markReady(runID); }));
  }
  if (snapshot_.hasHealthCheck) {
    updateReadiness(snapshot_.health.is<HealthState::Healthy>());
  }
  publish();
}

// --- output -------------------------------------------------------------------------------------

void ServiceRunner::handleOutput(RunSignal signal, const RunID& runID) {
  if (!run_ || run_->id != runID) {
    return;
  }
  if (auto* output = std::get_if<RunOutput>(&signal)) {
    log_->appendOutput(output->bytes, runID);
  } else if (auto* exit = std::get_if<RunExit>(&signal)) {
    run_->exitStatus = exit->status;
    run_->timers.push_back(
        after(tunables_.exitDrainTimeout, SteadyClock::shared(), WhenCancelled::runStep,
              [runID](ServiceRunner& runner) { runner.finaliseLater(runID, false); }));
  }
}

// --- readiness ----------------------------------------------------------------------------------

void ServiceRunner::markReady(const RunID& runID) {
  if (!run_ || run_->id != runID || !snapshot_.process.is<ProcessState::Running>() ||
      snapshot_.readiness.is<Readiness::Ready>()) {
    return;
  }
  snapshot_.readiness = Readiness{Readiness::Ready{}};
  run_->readySince = dependencies_.clock.now();
  resumeReadyWaiters(ReadyOutcome::ready);
  publish();
}

void ServiceRunner::applyHealth(const HealthResult& result, const HealthState& state,
                                const RunID& runID) {
  if (!run_ || run_->id != runID || run_->stopRequested || !snapshot_.process.isActive()) {
    return;
  }
  yield(RunnerEvent{RunnerEvent::Health{id_, runID, result}});
  if (state == snapshot_.health) {
    return;
  }
  snapshot_.health = state;
  if (snapshot_.hasHealthCheck) {
    updateReadiness(snapshot_.process.is<ProcessState::Running>() &&
                    state.is<HealthState::Healthy>());
  }
  publish();
}

void ServiceRunner::updateReadiness(bool healthy) {
  if (healthy && !snapshot_.readiness.is<Readiness::Ready>()) {
    snapshot_.readiness = Readiness{Readiness::Ready{}};
    if (run_) {
      run_->readySince = dependencies_.clock.now();
    }
    resumeReadyWaiters(ReadyOutcome::ready);
  } else if (!healthy && snapshot_.readiness.is<Readiness::Ready>()) {
    snapshot_.readiness = Readiness{Readiness::NotReady{}};
    if (run_) {
      run_->readySince.reset();
    }
  }
}

void ServiceRunner::resumeReadyWaiters(ReadyOutcome outcome) {
  std::map<std::uint64_t, OneShot<ReadyOutcome>> waiters = std::exchange(readyWaiters_, {});
  for (auto& [key, waiter] : waiters) {
    waiter.resolve(outcome);
  }
}

asio::awaitable<ReadyOutcome> ServiceRunner::waitUntilReady(Duration timeout) {
  co_return co_await onStrand(waitUntilReadyOnStrand(timeout));
}

asio::awaitable<ReadyOutcome> ServiceRunner::waitUntilReadyOnStrand(Duration timeout) {
  if (snapshot_.readiness.is<Readiness::Ready>()) {
    co_return ReadyOutcome::ready;
  }
  if (isStoppedOrExited(snapshot_) && !restartTask_) {
    co_return ReadyOutcome::exited;
  }
  const std::uint64_t key = nextWaiterKey_++;
  OneShot<ReadyOutcome> waiter;
  readyWaiters_.emplace(key, waiter);
  Task<void> timeoutTask =
      after(timeout, dependencies_.clock, WhenCancelled::skip, [key](ServiceRunner& runner) {
        const auto found = runner.readyWaiters_.find(key);
        if (found != runner.readyWaiters_.end()) {
          OneShot<ReadyOutcome> expired = found->second;
          runner.readyWaiters_.erase(found);
          expired.resolve(ReadyOutcome::timedOut);
        }
      });
  ReadyOutcome outcome = ReadyOutcome::cancelled;
  try {
    outcome = co_await waiter.wait();
  } catch (const asio::system_error& error) {
    // The caller's cancellation is an answer, not a failure.
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
    readyWaiters_.erase(key);
  }
  timeoutTask.cancel();
  co_return outcome;
}

// --- exit and restart ---------------------------------------------------------------------------

asio::awaitable<void> ServiceRunner::finalise(RunID runID, bool forced) {
  std::vector<ProcessBirth> leftovers;
  // Reading the ledger and the process table are the waits of a finalisation, so they come
  // first, and handleExit, which looks at the run again, then ends it without suspending.
  if (run_ && run_->id == runID && !run_->stopRequested && (run_->exitStatus || forced)) {
    const std::int32_t pgid = run_->process->pgid();
    std::vector<ProcessBirth> knownBirths = co_await ledger_.knownDescendants(runID);
    leftovers = co_await livingLeftovers(dependencies_.pool, pgid, std::move(knownBirths));
  }
  handleExit(runID, forced, std::move(leftovers));
}

asio::awaitable<void> ServiceRunner::finaliseHolding(std::shared_ptr<ServiceRunner> runner,
                                                     RunID runID, bool forced) {
  co_await runner->finalise(runID, forced);
}

void ServiceRunner::finaliseLater(const RunID& runID, bool forced) {
  asio::co_spawn(strand(), finaliseHolding(shared_from_this(), runID, forced), asio::detached);
}

void ServiceRunner::handleExit(const RunID& runID, bool forced,
                               std::vector<ProcessBirth> leftovers) {
  if (!run_ || run_->id != runID) {
    return;
  }
  if (!run_->exitStatus && !forced) {
    return;
  }
  const ExitStatus status = run_->exitStatus.value_or(ExitStatus::signaled(9));
  Run run = std::move(*run_);
  run_.reset();
  for (const Task<void>& timer : run.timers) {
    timer.cancel();
  }
  if (run.monitor) {
    asio::co_spawn(executor_, run.monitor->stop(), asio::detached);
  }
  run.process->closeOutput();
  log_->endOutput(run.id);
  if (run.stopRequested) {
    log_->appendSystemLine("▸ stopped", run.id);
    ledger_.remove(run.id);
  } else {
    log_->appendSystemLine("▸ " + status.description(), run.id);
    cleanUpLeftovers(run, std::move(leftovers));
  }
  snapshot_.process = ProcessState{ProcessState::Exited{status, run.stopRequested}};
  snapshot_.rootProcess.reset();
  snapshot_.lastExit = status;
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  snapshot_.health = snapshot_.hasHealthCheck ? HealthState{HealthState::Checking{}}
                                              : HealthState{HealthState::NotConfigured{}};
  snapshot_.pendingRestart = false;
  if (run.readySince && dependencies_.clock.now() - *run.readySince >= RestartPolicy::stableAfter) {
    snapshot_.restart.attempts = 0;
  }
  if (!run.stopRequested && !snapshot_.removedFromConfig &&
      RestartPolicy::shouldRestart(run.spec.restart.policy, status)) {
    scheduleRestart(run.spec.restart, run.id);
  }
  if (!restartTask_) {
    resumeReadyWaiters(ReadyOutcome::exited);
  }
  publish();
  for (const OneShot<void>& waiter : std::exchange(exitWaiters_, {})) {
    waiter.resolve();
  }
}

void ServiceRunner::scheduleRestart(const RestartSpec& rule, const RunID& runID) {
  const std::int64_t attempts = snapshot_.restart.attempts;
  if (attempts >= rule.maxRetries) {
    snapshot_.restart.paused = true;
    log_->appendSystemLine(fmt::format("▸ restarts paused after {} attempts", rule.maxRetries),
                           runID);
    return;
  }
  const Duration delay =
      RestartPolicy::restartDelay(attempts, rule.initialBackoff, rule.maxBackoff);
  snapshot_.restart = RestartInfo{attempts + 1, delay, false};
  log_->appendSystemLine(fmt::format("▸ restarting in {} (attempt {}/{})", durationText(delay),
                                     attempts + 1, rule.maxRetries),
                         runID);
  restartTask_ = after(delay, dependencies_.clock, WhenCancelled::skip, [](ServiceRunner& runner) {
    asio::co_spawn(runner.strand(), runScheduledRestartHolding(runner.shared_from_this()),
                   asio::detached);
  });
}

asio::awaitable<void> ServiceRunner::runScheduledRestartHolding(
    std::shared_ptr<ServiceRunner> runner) {
  co_await runner->runScheduledRestart();
}

void ServiceRunner::cancelRestart() {
  if (restartTask_) {
    restartTask_->cancel();
    restartTask_.reset();
  }
  snapshot_.restart.nextAttemptIn.reset();
  if (isStoppedOrExited(snapshot_)) {
    resumeReadyWaiters(ReadyOutcome::exited);
  }
}

asio::awaitable<void> ServiceRunner::runScheduledRestart() {
  if (!restartTask_ || !isStoppedOrExited(snapshot_)) {
    co_return;
  }
  if (cleanupTask_) {
    // A copy: another clean-up may take the member's place meanwhile. A clean-up never fails;
    // it is awaited so that the new run starts without the old one's leftovers.
    const Task<void> cleanup = *cleanupTask_;
    co_await cleanup.result();
    if (!restartTask_ || !isStoppedOrExited(snapshot_)) {
      co_return;
    }
  }
  restartTask_.reset();
  snapshot_.restart.nextAttemptIn.reset();
  bool failed = false;
  try {
    co_await startOnStrand(false);
  } catch (const std::exception& error) {
    // The service's log already says why; the restarts pause until the user starts it again.
    logger.info("{}: the scheduled restart failed: {}", id_.name, error.what());
    failed = true;
  }
  if (failed) {
    snapshot_.restart.paused = true;
    resumeReadyWaiters(ReadyOutcome::exited);
    publish();
  }
}

asio::awaitable<void> ServiceRunner::waitForFinalize() {
  co_await onStrand(waitForFinalizeOnStrand());
}

asio::awaitable<void> ServiceRunner::waitForFinalizeOnStrand() {
  if (!run_) {
    co_return;
  }
  OneShot<void> finalised;
  exitWaiters_.push_back(finalised);
  co_await finalised.wait();
}

// --- stop and clean-up --------------------------------------------------------------------------

asio::awaitable<bool> ServiceRunner::stop() { co_return co_await onStrand(stopOnStrand()); }

TerminatorTiming ServiceRunner::stopTiming(const StopSpec& stop) const {
  return tunables_.stopTiming.value_or(TerminatorTiming::forStop(stop.timeout));
}

asio::awaitable<bool> ServiceRunner::stopOnStrand() {
  bool changed = false;
  if (restartTask_ || snapshot_.restart.nextAttemptIn) {
    cancelRestart();
    changed = true;
  }
  if (isStoppedOrExited(snapshot_) && (snapshot_.readiness.is<Readiness::Waiting>() ||
                                       snapshot_.readiness.is<Readiness::Blocked>())) {
    snapshot_.readiness = Readiness{Readiness::NotReady{}};
    changed = true;
  }
  if (!run_) {
    if (changed) {
      publish();
    }
    co_return changed;
  }
  if (run_->stopRequested) {
    co_await waitForFinalizeOnStrand();
    co_await ledger_.landed();
    co_return false;
  }
  run_->stopRequested = true;
  // Once the stop has begun it ends the run, whatever becomes of the caller.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  snapshot_.process = ProcessState{ProcessState::Stopping{}};
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  const RunID runID = run_->id;
  // The run may be finalised during any wait below, and `run_` emptied with it.
  const ResolvedLaunchSpec spec = run_->spec;
  const std::shared_ptr<SpawnedProcess> process = run_->process;
  log_->appendSystemLine("▸ stopping", runID);
  publish();
  if (run_->monitor) {
    co_await run_->monitor->stop();
  }

  std::vector<ProcessBirth> knownBirths = co_await ledger_.knownDescendants(runID);
  TerminationTarget target = terminationTarget(runID, *process, spec, std::move(knownBirths),
                                               signalNumber(spec.stop.signal), StopCommandUse::run);
  const TerminationReport report = co_await ProcessTerminator::terminate(
      std::move(target), stopTiming(spec.stop), stepClock(), ledger_.descendantsRecorder(runID));

  if (!report.survivors.empty()) {
    std::string pids;
    for (const ProcessBirth& survivor : report.survivors) {
      pids += (pids.empty() ? "" : ", ") + std::to_string(survivor.pid);
    }
    log_->appendSystemLine(fmt::format("▸ warning: {} process(es) survived the stop: {}",
                                       report.survivors.size(), pids),
                           runID);
  }
  if (run_ && run_->id == runID) {
    // A requested stop needs no known births to finalise.
    Task<void> watchdog =
        after(Duration::seconds(2), SteadyClock::shared(), WhenCancelled::skip,
              [runID](ServiceRunner& runner) { runner.handleExit(runID, true, {}); });
    co_await waitForFinalizeOnStrand();
    watchdog.cancel();
  }
  co_await ledger_.landed();
  co_return true;
}

namespace {

// Clean-ups of one runner run one after another, so the ledger sees each run's removal in turn.
asio::awaitable<void> cleanUp(std::optional<Task<void>> previous, TerminationTarget target,
                              TerminatorTiming timing, LedgerWriter ledger) {
  if (previous) {
    co_await previous->result();
  }
  co_await stopLeftovers(std::move(target), timing, stepClock(), std::move(ledger));
}

}  // namespace

void ServiceRunner::cleanUpLeftovers(const Run& run, std::vector<ProcessBirth> leftovers) {
  if (leftovers.empty()) {
    ledger_.remove(run.id);
    return;
  }
  log_->appendSystemLine(fmt::format("▸ cleaning up {} leftover process(es)", leftovers.size()),
                         run.id);
  ledger_.setDescendants(run.id, leftovers);
  TerminationTarget target =
      terminationTarget(run.id, *run.process, run.spec, std::move(leftovers),
                        signalNumber(run.spec.stop.signal), StopCommandUse::skip);
  cleanupTask_ = Task<void>(
      executor_, cleanUp(cleanupTask_, std::move(target), stopTiming(run.spec.stop), ledger_));
}

}  // namespace pierwick
