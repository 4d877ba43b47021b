// ServiceRunner: one service's runs, from spawn to finalisation, and their events.
#include "core/runner/service_runner.h"

#include <chrono>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/system_clock.h"
#include "core/config/service_rules.h"
#include "core/platform/process_table.h"
#include "core/process/shell_resolver.h"

namespace pierwick {
namespace {

using Step = std::function<void(ServiceRunner&)>;

// The terminator's waits and polls are real time, whatever clock the runner is given.
EngineClock& stepClock() {
  static SystemClock clock;
  return clock;
}

// Stands in for a probe when the environment cannot make one: the check fails, saying why.
class MissingProbe final : public HealthProbe {
public:
  asio::awaitable<HealthResult> check(Duration /*deadline*/) override {
    co_return HealthResult{false, Duration(), "no probe is available for this health check",
                           currentDate()};
  }
};

asio::awaitable<void> pumpEvents(EventStream<RunnerEvent> stream, RunnerEnvironment::Sink sink) {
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
    } catch (const std::exception&) {
      // A failing consumer loses that event, never the ones after it.
    }
  }
}

// What a line costs the log's byte cap, as the log counts it.
std::int64_t logCost(const StyledLine& line) {
  std::size_t textBytes = 0;
  for (const StyledSpan& span : line.spans) {
    textBytes += span.text.size();
  }
  return LogBuffer::lineCost(textBytes);
}

// A batch of lines joins the batch of the same run that still waits for the consumer, which then
// keeps only its newest lines within the log's caps. A consumer that falls behind so gets, of the
// lines that waited, what the log kept, and the queue stays as small as the log however much the
// service writes meanwhile. The stream is one runner's, so the run id tells batches apart.
EventStream<RunnerEvent>::Merge foldingLogs(std::int64_t lineCap, std::int64_t byteCap) {
  return [lineCap, byteCap](RunnerEvent& waiting, RunnerEvent& next) {
    auto* queued = std::get_if<RunnerEvent::Logs>(&waiting.value);
    auto* arriving = std::get_if<RunnerEvent::Logs>(&next.value);
    if (queued == nullptr || arriving == nullptr || queued->runID != arriving->runID) {
      return false;
    }
    std::vector<StyledLine>& lines = queued->lines;
    lines.insert(lines.end(), std::make_move_iterator(arriving->lines.begin()),
                 std::make_move_iterator(arriving->lines.end()));
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    auto kept = lines.end();
    while (kept != lines.begin() && count < lineCap) {
      const std::int64_t cost = logCost(*(kept - 1));
      if (bytes + cost > byteCap) {
        break;
      }
      bytes += cost;
      ++count;
      --kept;
    }
    lines.erase(lines.begin(), kept);
    return true;
  };
}

bool isStoppedOrExited(const ServiceSnapshot& snapshot) {
  return snapshot.process.is<ProcessState::Stopped>() ||
         snapshot.process.is<ProcessState::Exited>();
}

}  // namespace

std::string errorMessage(const std::exception& error) {
  if (const auto* pierwick = dynamic_cast<const PierwickError*>(&error)) {
    return pierwick->message();
  }
  return error.what();
}

// --- construction -----------------------------------------------------------------------------

std::shared_ptr<ServiceRunner> ServiceRunner::create(const asio::any_io_executor& executor,
                                                     LaunchContext context, RunnerEnvironment env) {
  auto runner =
      std::make_shared<ServiceRunner>(Passkey(), executor, std::move(context), std::move(env));
  Task<void>(executor, pumpEvents(runner->outbound_, runner->env_.sink));
  return runner;
}

ServiceRunner::ServiceRunner(Passkey, const asio::any_io_executor& executor, LaunchContext context,
                             RunnerEnvironment env)
    : Actor(executor),
      id_{context.appID, context.service.name},
      env_(std::move(env)),
      ledger_(executor, env_.ledger),
      context_(std::move(context)),
      snapshot_(ServiceSnapshot::initial(id_, context_.service.health.has_value(),
                                         context_.service.restart.policy)),
      log_(std::max<std::int64_t>(1, env_.logLineCap), std::max<std::int64_t>(1, env_.logByteCap)),
      parser_(ANSIParser::defaultMaxLineBytes),
      outbound_(foldingLogs(log_.lineCap(), log_.byteCap())),
      executor_(executor) {}

ServiceRunner::~ServiceRunner() { outbound_.finish(); }

// --- timers -------------------------------------------------------------------------------------

namespace {

asio::awaitable<void> waitThen(std::weak_ptr<ServiceRunner> weak, EngineClock* clock,
                               Duration delay, bool skipWhenCancelled, Step step,
                               ServiceRunner::Strand strand) {
  bool cancelled = false;
  try {
    if (clock != nullptr) {
      co_await clock->sleepFor(delay);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, delay.toChrono());
      co_await timer.async_wait(asio::use_awaitable);
    }
  } catch (const asio::system_error&) {
    cancelled = true;
  }
  if (cancelled && skipWhenCancelled) {
    co_return;
  }
  asio::post(strand, [weak, step = std::move(step)] {
    if (const std::shared_ptr<ServiceRunner> runner = weak.lock()) {
      step(*runner);
    }
  });
}

}  // namespace

Task<void> ServiceRunner::after(Duration delay, bool onEngineClock, bool skipWhenCancelled,
                                Step step) {
  return Task<void>(executor_, waitThen(weak_from_this(), onEngineClock ? env_.clock : nullptr,
                                        delay, skipWhenCancelled, std::move(step), strand()));
}

// --- events and lines -------------------------------------------------------------------------

void ServiceRunner::yield(RunnerEvent event) { outbound_.send(std::move(event)); }

void ServiceRunner::publish() {
  flushPendingLines();
  yield(RunnerEvent{RunnerEvent::State{snapshot_}});
}

void ServiceRunner::appendSystemLine(std::string_view text, const RunID& runID) {
  pendingLines_.push_back(
      log_.appendSystemLine(text, runID, StyledLine::Kind::pierwick, currentDate()));
  scheduleFlush();
}

void ServiceRunner::appendOutputLines(std::vector<ParsedLine> lines, const RunID& runID) {
  std::vector<StyledLine> kept =
      log_.append(std::move(lines), runID, StyledLine::Kind::output, currentDate());
  for (StyledLine& line : kept) {
    pendingLines_.push_back(std::move(line));
  }
  scheduleFlush();
}

void ServiceRunner::scheduleFlush() {
  if (flushTask_) {
    return;
  }
  flushTask_ = after(env_.logFlushInterval, false, false,
                     [](ServiceRunner& runner) { runner.flushPendingLines(); });
}

void ServiceRunner::flushPendingLines() {
  if (flushTask_) {
    flushTask_->cancel();
    flushTask_.reset();
  }
  if (pendingLines_.empty()) {
    return;
  }
  std::vector<StyledLine> lines = std::exchange(pendingLines_, {});
  std::vector<StyledLine> group;
  for (StyledLine& line : lines) {
    if (!group.empty() && group.front().runID != line.runID) {
      const RunID runID = group.front().runID;
      yield(RunnerEvent{RunnerEvent::Logs{id_, runID, std::exchange(group, {})}});
    }
    group.push_back(std::move(line));
  }
  const RunID runID = group.front().runID;
  yield(RunnerEvent{RunnerEvent::Logs{id_, runID, std::move(group)}});
}

void ServiceRunner::schedulePartialFlush(const RunID& runID) {
  ++partialGeneration_;
  if (partialTask_) {
    partialTask_->cancel();
    partialTask_.reset();
  }
  if (!parser_.hasPartialLine()) {
    return;
  }
  const std::uint64_t generation = partialGeneration_;
  partialTask_ =
      after(env_.partialLineDelay, false, true, [generation, runID](ServiceRunner& runner) {
        // A timer re-armed since may have fired before its cancel arrived.
        if (runner.partialGeneration_ == generation) {
          runner.flushPartialLine(runID);
        }
      });
}

void ServiceRunner::flushPartialLine(const RunID& runID) {
  if (!run_ || run_->id != runID) {
    return;
  }
  if (std::optional<ParsedLine> line = parser_.finish()) {
    std::vector<ParsedLine> lines;
    lines.push_back(std::move(*line));
    appendOutputLines(std::move(lines), runID);
  }
}

asio::awaitable<void> ServiceRunner::flushEventsOnStrand() {
  flushPendingLines();
  co_return;
}

asio::awaitable<void> ServiceRunner::flushEvents() {
  co_await onStrand(flushEventsOnStrand());
  co_await outbound_.barrier();
}

// --- small operations on the strand -------------------------------------------------------------

namespace {

template <class T>
asio::awaitable<T> callOnRunner(std::function<T(ServiceRunner&)> body, ServiceRunner* runner) {
  if constexpr (std::is_void_v<T>) {
    body(*runner);
    co_return;
  } else {
    co_return body(*runner);
  }
}

}  // namespace

template <class T>
asio::awaitable<T> ServiceRunner::perform(std::function<T(ServiceRunner&)> body) {
  co_return co_await onStrand(callOnRunner<T>(std::move(body), this));
}

asio::awaitable<void> ServiceRunner::sendInput(std::string text) {
  std::function<std::shared_ptr<SpawnedProcess>(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.processTakingInput();
  };
  const std::shared_ptr<SpawnedProcess> process =
      co_await perform<std::shared_ptr<SpawnedProcess>>(std::move(body));
  co_await process->write(text + "\n");
}

asio::awaitable<void> ServiceRunner::sendInterrupt() {
  std::function<std::shared_ptr<SpawnedProcess>(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.processTakingInput();
  };
  const std::shared_ptr<SpawnedProcess> process =
      co_await perform<std::shared_ptr<SpawnedProcess>>(std::move(body));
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
  std::function<void(ServiceRunner&)> body = [text = std::move(text)](ServiceRunner& runner) {
    const RunID runID =
        runner.run_ ? runner.run_->id : runner.snapshot_.runID.value_or(RunID::random());
    runner.appendSystemLine("▸ " + text, runID);
  };
  co_await perform<void>(std::move(body));
}

asio::awaitable<LogPage> ServiceRunner::logPage(std::optional<std::int64_t> after,
                                                std::int64_t limit) {
  std::function<LogPage(ServiceRunner&)> body = [after, limit](ServiceRunner& runner) {
    return runner.log_.page(after, limit);
  };
  co_return co_await perform<LogPage>(std::move(body));
}

asio::awaitable<ServiceSnapshot> ServiceRunner::snapshot() {
  std::function<ServiceSnapshot(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.snapshot_;
  };
  co_return co_await perform<ServiceSnapshot>(std::move(body));
}

asio::awaitable<bool> ServiceRunner::isActive() {
  std::function<bool(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.snapshot_.process.isActive();
  };
  co_return co_await perform<bool>(std::move(body));
}

asio::awaitable<std::optional<std::vector<int>>> ServiceRunner::activePorts() {
  std::function<std::optional<std::vector<int>>(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.run_ && runner.snapshot_.process.isActive()
               ? std::optional<std::vector<int>>(runner.run_->spec.ports)
               : std::nullopt;
  };
  co_return co_await perform<std::optional<std::vector<int>>>(std::move(body));
}

asio::awaitable<void> ServiceRunner::markWaiting() {
  std::function<void(ServiceRunner&)> body = [](ServiceRunner& runner) {
    if (isStoppedOrExited(runner.snapshot_) &&
        !runner.snapshot_.readiness.is<Readiness::Waiting>()) {
      runner.snapshot_.readiness = Readiness{Readiness::Waiting{}};
      runner.publish();
    }
  };
  co_await perform<void>(std::move(body));
}

asio::awaitable<void> ServiceRunner::markBlocked(std::string reason) {
  std::function<void(ServiceRunner&)> body = [reason = std::move(reason)](ServiceRunner& runner) {
    if (!isStoppedOrExited(runner.snapshot_)) {
      return;
    }
    runner.snapshot_.readiness = Readiness{Readiness::Blocked{reason}};
    runner.appendSystemLine("▸ blocked: " + reason,
                            runner.snapshot_.runID.value_or(RunID::random()));
    runner.publish();
  };
  co_await perform<void>(std::move(body));
}

asio::awaitable<void> ServiceRunner::markRemovedFromConfig() {
  std::function<void(ServiceRunner&)> body = [](ServiceRunner& runner) {
    if (runner.snapshot_.removedFromConfig) {
      return;
    }
    runner.snapshot_.removedFromConfig = true;
    runner.cancelRestart();
    runner.publish();
  };
  co_await perform<void>(std::move(body));
}

asio::awaitable<void> ServiceRunner::updateContext(LaunchContext context) {
  co_await onStrand(updateContextOnStrand(std::move(context)));
}

asio::awaitable<void> ServiceRunner::updateContextOnStrand(LaunchContext context) {
  const std::uint64_t update = ++contextUpdates_;
  std::optional<ResolvedLaunchSpec> resolved;
  if (run_ && snapshot_.process.isActive()) {
    try {
      resolved = co_await LaunchSpecResolver::resolve(*env_.pool, context);
    } catch (const PierwickError&) {
      // A context that no longer resolves differs from the running one.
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
  std::function<LaunchContext(ServiceRunner&)> body = [](ServiceRunner& runner) {
    return runner.context_;
  };
  const LaunchContext context = co_await perform<LaunchContext>(std::move(body));
  std::optional<ResolvedLaunchSpec> spec;
  try {
    spec = co_await LaunchSpecResolver::resolve(*env_.pool, context);
  } catch (const PierwickError&) {
    co_return std::nullopt;  // a start would fail for this reason, not for Docker
  }
  co_return co_await dockerStatusOf(*spec);
}

asio::awaitable<std::optional<DockerDaemon::Status>> ServiceRunner::dockerStatusOf(
    const ResolvedLaunchSpec& spec) const {
  if (!DockerDaemon::isNeeded(spec.command) || !env_.dockerStatus) {
    co_return std::nullopt;
  }
  // Plain pointers: under g++ 12, BlockingPool::run destroys its work object twice, which only
  // a work object without a destructor survives.
  const RunnerEnvironment::DockerStatus* const status = &env_.dockerStatus;
  const Environment* const environment = &spec.env;
  auto ask = [status, environment] { return (*status)(*environment); };
  co_return co_await env_.pool->run(ask);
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
    appendSystemLine(fmt::format("▸ {}: nothing answered at {}", error.message(),
                                 socket == error.details().end() ? std::string("the Docker socket")
                                                                 : socket->second),
                     runID);
    snapshot_.readiness =
        Readiness{Readiness::Blocked{std::string(DockerDaemon::notRunningReason)}};
    publish();
    return;
  }
  appendSystemLine("▸ failed to start: " + error.message(), runID);
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  publish();
  yield(RunnerEvent{RunnerEvent::SpawnFailed{id_}});
}

namespace {

asio::awaitable<void> pumpOutput(std::weak_ptr<ServiceRunner> weak,
                                 std::shared_ptr<SpawnedProcess> process, RunID runID) {
  while (true) {
    std::optional<RunSignal> signal = co_await process->next();
    if (!signal) {
      break;
    }
    const std::shared_ptr<ServiceRunner> runner = weak.lock();
    if (!runner) {
      continue;  // drained without effect
    }
    co_await runner->deliverOutput(std::move(*signal), runID);
  }
  if (const std::shared_ptr<ServiceRunner> runner = weak.lock()) {
    co_await runner->deliverEnd(runID);
  }
}

asio::awaitable<void> forwardHealth(std::weak_ptr<ServiceRunner> weak, RunID runID,
                                    HealthResult result, HealthState state) {
  if (const std::shared_ptr<ServiceRunner> runner = weak.lock()) {
    co_await runner->deliverHealth(std::move(result), std::move(state), runID);
  }
}

}  // namespace

asio::awaitable<void> ServiceRunner::deliverOutput(RunSignal signal, RunID runID) {
  std::function<void(ServiceRunner&)> body = [signal = std::move(signal),
                                              runID](ServiceRunner& runner) mutable {
    runner.handleOutput(std::move(signal), runID);
  };
  co_await perform<void>(std::move(body));
}

asio::awaitable<void> ServiceRunner::deliverEnd(RunID runID) {
  co_await onStrand(finalise(runID, false));
}

asio::awaitable<void> ServiceRunner::deliverHealth(HealthResult result, HealthState state,
                                                   RunID runID) {
  std::function<void(ServiceRunner&)> body = [result = std::move(result), state = std::move(state),
                                              runID](ServiceRunner& runner) {
    runner.applyHealth(result, state, runID);
  };
  co_await perform<void>(std::move(body));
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
  if (env_.startBlocked) {
    if (std::optional<PierwickError> refusal = env_.startBlocked(id_)) {
      appendSystemLine("▸ not started: " + refusal->message(),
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
    spec = co_await LaunchSpecResolver::resolve(*env_.pool, context_);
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

  runCount_ += 1;
  run_.emplace();
  run_->id = runID;
  run_->number = runCount_;
  run_->spec = spec;
  run_->process = process;

  ledger_.record(LedgerEntry::make(id_.app, id_.name, runID, process->birth(), process->pgid(), {},
                                   currentDate()));

  parser_ = ANSIParser(ANSIParser::defaultMaxLineBytes);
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

  appendSystemLine(fmt::format("▸ starting (run {})", run_->number), runID);
  if (spec.notice) {
    appendSystemLine("▸ " + *spec.notice, runID);
  }
  // The output pump is not among the run's timers: it ends by itself once the stream ends, and
  // what it still delivers for a finalised run is dropped by the run id.
  Task<void>(executor_, pumpOutput(weak_from_this(), process, runID));
  run_->timers.push_back(after(env_.aliveConfirmDelay, false, true,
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
      executor_, std::move(probe), *spec.health, runID, *env_.clock, std::move(onUpdate));
  run_->monitor = monitor;
  co_await monitor->start();
  co_await ledger_.landed();
  co_return true;
}

std::shared_ptr<HealthProbe> ServiceRunner::makeProbe(const ResolvedLaunchSpec& spec,
                                                      const SpawnedProcess& process) const {
  std::shared_ptr<HealthProbe> probe = env_.probeFactory ? env_.probeFactory(spec) : nullptr;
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
      env_.listenerSources.value_or(OwnedListenerProbe::standardSources());
  return std::make_shared<OwnedListenerProbe>(std::move(probe), *port, process.pgid(),
                                              process.birth(), owner, *env_.pool,
                                              std::move(sources));
}

void ServiceRunner::confirmAlive(const RunID& runID) {
  if (!run_ || run_->id != runID || !snapshot_.process.is<ProcessState::Starting>()) {
    return;
  }
  snapshot_.process = ProcessState{ProcessState::Running{}};
  if (!run_->spec.health) {
    run_->timers.push_back(after(run_->spec.readyAfter, true, true,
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
    std::vector<ParsedLine> lines = parser_.feed(output->bytes);
    if (!lines.empty()) {
      appendOutputLines(std::move(lines), runID);
    }
    schedulePartialFlush(runID);
  } else if (auto* exit = std::get_if<RunExit>(&signal)) {
    run_->exitStatus = exit->status;
    run_->timers.push_back(
        after(env_.exitDrainTimeout, false, false,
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
  run_->readySince = env_.clock->now();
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
      run_->readySince = env_.clock->now();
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
  Task<void> timeoutTask = after(timeout, true, true, [key](ServiceRunner& runner) {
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
  } catch (const asio::system_error&) {
    readyWaiters_.erase(key);
    outcome = ReadyOutcome::cancelled;
  }
  timeoutTask.cancel();
  co_return outcome;
}

// --- exit and restart ---------------------------------------------------------------------------

asio::awaitable<void> ServiceRunner::finalise(RunID runID, bool forced) {
  std::vector<ProcessBirth> knownBirths;
  // Reading the ledger is the one wait of a finalisation, so it comes first, and handleExit,
  // which looks at the run again, then ends it without suspending.
  if (run_ && run_->id == runID && !run_->stopRequested && (run_->exitStatus || forced)) {
    knownBirths = co_await ledger_.knownDescendants(runID);
  }
  handleExit(runID, forced, std::move(knownBirths));
}

asio::awaitable<void> ServiceRunner::finaliseHolding(std::shared_ptr<ServiceRunner> runner,
                                                     RunID runID, bool forced) {
  co_await runner->finalise(runID, forced);
}

void ServiceRunner::finaliseLater(const RunID& runID, bool forced) {
  asio::co_spawn(strand(), finaliseHolding(shared_from_this(), runID, forced), asio::detached);
}

void ServiceRunner::handleExit(const RunID& runID, bool forced,
                               std::vector<ProcessBirth> knownBirths) {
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
  ++partialGeneration_;
  if (partialTask_) {
    partialTask_->cancel();
    partialTask_.reset();
  }
  if (run.monitor) {
    asio::co_spawn(executor_, run.monitor->stop(), asio::detached);
  }
  run.process->closeOutput();

  if (std::optional<ParsedLine> line = parser_.finish()) {
    std::vector<ParsedLine> lines;
    lines.push_back(std::move(*line));
    appendOutputLines(std::move(lines), run.id);
  }
  if (run.stopRequested) {
    appendSystemLine("▸ stopped", run.id);
    ledger_.remove(run.id);
  } else {
    appendSystemLine("▸ " + status.description(), run.id);
    cleanUpLeftovers(run, std::move(knownBirths));
  }
  snapshot_.process = ProcessState{ProcessState::Exited{status, run.stopRequested}};
  snapshot_.rootProcess.reset();
  snapshot_.lastExit = status;
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  snapshot_.health = snapshot_.hasHealthCheck ? HealthState{HealthState::Checking{}}
                                              : HealthState{HealthState::NotConfigured{}};
  snapshot_.pendingRestart = false;
  if (run.readySince && env_.clock->now() - *run.readySince >= RestartPolicy::stableAfter) {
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
    appendSystemLine(fmt::format("▸ restarts paused after {} attempts", rule.maxRetries), runID);
    return;
  }
  const Duration delay =
      RestartPolicy::restartDelay(attempts, rule.initialBackoff, rule.maxBackoff);
  snapshot_.restart = RestartInfo{attempts + 1, delay, false};
  appendSystemLine(fmt::format("▸ restarting in {} (attempt {}/{})", durationText(delay),
                               attempts + 1, rule.maxRetries),
                   runID);
  restartTask_ = after(delay, true, true, [](ServiceRunner& runner) {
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
    const Task<void> cleanup = *cleanupTask_;
    try {
      co_await cleanup.result();
    } catch (const std::exception&) {
    }
    if (!restartTask_ || !isStoppedOrExited(snapshot_)) {
      co_return;
    }
  }
  restartTask_.reset();
  snapshot_.restart.nextAttemptIn.reset();
  bool failed = false;
  try {
    co_await startOnStrand(false);
  } catch (const std::exception&) {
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
  snapshot_.process = ProcessState{ProcessState::Stopping{}};
  snapshot_.readiness = Readiness{Readiness::NotReady{}};
  const RunID runID = run_->id;
  // The run may be finalised during any wait below, and `run_` emptied with it.
  const ResolvedLaunchSpec spec = run_->spec;
  const std::shared_ptr<SpawnedProcess> process = run_->process;
  appendSystemLine("▸ stopping", runID);
  publish();
  if (run_->monitor) {
    co_await run_->monitor->stop();
  }

  TerminationTarget target;
  target.runID = runID;
  target.root = process->birth();
  target.pgid = process->pgid();
  target.knownBirths = co_await ledger_.knownDescendants(runID);
  target.stopSignal = signalNumber(spec.stop.signal);
  target.cwd = spec.cwd;
  target.env = spec.env;
  if (spec.stop.command) {
    if (spec.shellMode == ShellMode::direct) {
      target.stopCommandArgv = std::vector<std::string>{"/bin/sh", "-c", *spec.stop.command};
    } else {
      const auto shellVariable = spec.env.find("SHELL");
      const std::string shell =
          ShellResolver::shell(shellVariable == spec.env.end()
                                   ? std::nullopt
                                   : std::optional<std::string>(shellVariable->second))
              .first;
      target.stopCommandArgv = std::vector<std::string>{shell, "-l", "-c", *spec.stop.command};
    }
  }
  target.sandbox = spec.sandbox;
  const TerminatorTiming timing = env_.terminatorTiming(spec.stop);
  const TerminationReport report = co_await ProcessTerminator::terminate(
      std::move(target), timing, stepClock(), ledger_.descendantsRecorder(runID));

  if (!report.survivors.empty()) {
    std::string pids;
    for (const ProcessBirth& survivor : report.survivors) {
      pids += (pids.empty() ? "" : ", ") + std::to_string(survivor.pid);
    }
    appendSystemLine(fmt::format("▸ warning: {} process(es) survived the stop: {}",
                                 report.survivors.size(), pids),
                     runID);
  }
  if (run_ && run_->id == runID) {
    // A requested stop needs no known births to finalise.
    Task<void> watchdog = after(Duration::seconds(2), false, true, [runID](ServiceRunner& runner) {
      runner.handleExit(runID, true, {});
    });
    co_await waitForFinalizeOnStrand();
    watchdog.cancel();
  }
  co_await ledger_.landed();
  co_return true;
}

namespace {

asio::awaitable<void> cleanUp(std::optional<Task<void>> previous, TerminationTarget target,
                              TerminatorTiming timing, LedgerWriter ledger) {
  if (previous) {
    try {
      co_await previous->result();
    } catch (const std::exception&) {
    }
  }
  const RunID runID = target.runID;
  co_await ProcessTerminator::terminate(std::move(target), timing, stepClock(),
                                        ledger.descendantsRecorder(runID));
  ledger.remove(runID);
}

}  // namespace

void ServiceRunner::cleanUpLeftovers(const Run& run, std::vector<ProcessBirth> knownBirths) {
  std::vector<ProcessBirth> kept;
  for (const ProcessBirth& birth : knownBirths) {
    if (birth.pid > 0 && ProcessBirth::current(birth.pid) == birth) {
      kept.push_back(birth);
    }
  }
  const std::set<ProcessBirth> living = livingProcessTree(run.process->pgid(), kept);
  if (living.empty()) {
    ledger_.remove(run.id);
    return;
  }
  appendSystemLine(fmt::format("▸ cleaning up {} leftover process(es)", living.size()), run.id);
  TerminationTarget target;
  target.runID = run.id;
  target.root = run.process->birth();
  target.pgid = run.process->pgid();
  target.knownBirths.assign(living.begin(), living.end());
  target.stopSignal = signalNumber(run.spec.stop.signal);
  target.cwd = run.spec.cwd;
  target.env = run.spec.env;
  ledger_.setDescendants(run.id, target.knownBirths);
  const TerminatorTiming timing = env_.terminatorTiming(run.spec.stop);
  cleanupTask_ = Task<void>(executor_, cleanUp(cleanupTask_, std::move(target), timing, ledger_));
}

}  // namespace pierwick
