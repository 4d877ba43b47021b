// Supervisor: the services of one app, started in stages, stopped in reverse.
#include "core/supervisor/supervisor.h"

#include <algorithm>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/cancellation.h"
#include "core/base/logger.h"
#include "core/docker/docker_daemon.h"

namespace pierwick {
namespace {

const Logger& logger() {
  static const Logger supervisorLogger("supervisor");
  return supervisorLogger;
}

// For a failure that nobody else hears of. A cancellation is the caller's own choice, not a
// failure, and is not logged.
void logDropped(std::string_view what, const std::exception_ptr& failure) {
  if (isCancellation(failure)) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logger().error("{} failed: {}", what, error.what());
  }
}

PierwickError dependencyFailed(std::string message) {
  return PierwickError(PierwickError::Code::dependencyFailed, std::move(message));
}

asio::awaitable<bool> isCancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

std::string blockedReason(const std::string& dependency) {
  return fmt::format("dependency {} did not become ready", dependency);
}

}  // namespace

std::shared_ptr<Supervisor> Supervisor::create(
    const asio::any_io_executor& executor, AppID appID, std::filesystem::path projectDirectory,
    AppConfig config, const RunnerDependencies& dependencies, RunnerTunables runnerTunables,
    Environment baseEnvironment, SupervisorTunables tunables) {
  return std::make_shared<Supervisor>(Passkey(), executor, appID, std::move(projectDirectory),
                                      std::move(config), dependencies, std::move(runnerTunables),
                                      std::move(baseEnvironment), tunables);
}

Supervisor::Supervisor(Passkey, const asio::any_io_executor& executor, AppID appID,
                       std::filesystem::path projectDirectory, AppConfig config,
                       const RunnerDependencies& dependencies, RunnerTunables runnerTunables,
                       Environment baseEnvironment, SupervisorTunables tunables)
    : Actor(executor),
      appID_(appID),
      projectDirectory_(std::move(projectDirectory)),
      baseEnvironment_(std::move(baseEnvironment)),
      dependencies_(dependencies),
      runnerTunables_(std::move(runnerTunables)),
      tunables_(tunables),
      config_(std::move(config)),
      graph_(config_),
      executor_(executor) {
  for (const ServiceConfig& service : config_.services) {
    runners_.emplace(service.name, ServiceRunner::create(executor_, launchContext(service),
                                                         dependencies_, runnerTunables_));
  }
}

LaunchContext Supervisor::launchContext(const ServiceConfig& service) const {
  LaunchContext context;
  context.appID = appID_;
  context.projectDirectory = projectDirectory_;
  context.app = config_;
  context.service = service;
  const auto extra = pierwickEnvironment_.find(service.name);
  if (extra != pierwickEnvironment_.end()) {
    context.pierwickEnvironment = extra->second;
  }
  if (!context.pierwickEnvironment.empty()) {
    context.pierwickRevision = pierwickRevision_;
  }
  if (sandbox_ && dockerExemption_.covers(service, config_, context.pierwickEnvironment)) {
    context.baseEnvironment = dockerExemption_.environment.value_or(baseEnvironment_);
  } else {
    context.baseEnvironment = baseEnvironment_;
    context.sandbox = sandbox_;
  }
  return context;
}

std::shared_ptr<ServiceRunner> Supervisor::runnerNamed(const std::string& name) const {
  const auto found = runners_.find(name);
  return found == runners_.end() ? nullptr : found->second;
}

// --- queries ------------------------------------------------------------------------------------

namespace {

std::vector<std::string> namesOf(const AppConfig& config, const std::vector<std::string>& removed) {
  std::vector<std::string> names;
  for (const ServiceConfig& service : config.services) {
    names.push_back(service.name);
  }
  names.insert(names.end(), removed.begin(), removed.end());
  return names;
}

}  // namespace

asio::awaitable<std::vector<std::string>> Supervisor::serviceNames() {
  auto names = [this] { return namesOf(config_, removed_); };
  co_return co_await onStrand(names);
}

asio::awaitable<std::shared_ptr<ServiceRunner>> Supervisor::runner(std::string name) {
  auto named = [this, &name] { return runnerNamed(name); };
  co_return co_await onStrand(named);
}

asio::awaitable<std::vector<ServiceSnapshot>> Supervisor::snapshots() {
  co_return co_await onStrand(snapshotsOnStrand());
}

asio::awaitable<std::vector<ServiceSnapshot>> Supervisor::snapshotsOnStrand() {
  std::vector<ServiceSnapshot> snapshots;
  for (const std::string& name : namesOf(config_, removed_)) {
    if (const std::shared_ptr<ServiceRunner> runner = runnerNamed(name)) {
      snapshots.push_back(co_await runner->snapshot());
    }
  }
  co_return snapshots;
}

asio::awaitable<bool> Supervisor::isActive() {
  const std::vector<ServiceSnapshot> all = co_await snapshots();
  co_return std::any_of(all.begin(), all.end(), [](const ServiceSnapshot& snapshot) {
    return snapshot.process.isActive();
  });
}

// --- start --------------------------------------------------------------------------------------

void Supervisor::requireKnown(const std::string& name) const {
  if (config_.service(name) != nullptr) {
    return;
  }
  const bool wasRemoved = std::find(removed_.begin(), removed_.end(), name) != removed_.end();
  throw PierwickError(
      PierwickError::Code::notFound,
      wasRemoved ? name + " was removed from the config" : "no service named " + name,
      {{std::string(detailKey::service), name}});
}

std::set<std::string> Supervisor::configuredNames() const {
  std::set<std::string> names;
  for (const ServiceConfig& service : config_.services) {
    names.insert(service.name);
  }
  return names;
}

std::set<std::string> Supervisor::requiredServices(const std::string& name) const {
  requireKnown(name);
  return graph_.requiredServices(name);
}

asio::awaitable<void> Supervisor::requireService(std::string name) {
  auto check = [this, &name] { requireKnown(name); };
  co_await onStrand(check);
}

asio::awaitable<void> Supervisor::startAll() {
  auto configured = [this] { return configuredNames(); };
  std::set<std::string> names = co_await onStrand(configured);
  co_await start(std::move(names), std::nullopt);
}

asio::awaitable<void> Supervisor::startService(std::string name) {
  auto required = [this, &name] { return requiredServices(name); };
  std::set<std::string> names = co_await onStrand(required);
  co_await start(std::move(names), name);
}

asio::awaitable<void> Supervisor::start(std::set<std::string> names,
                                        std::optional<std::string> target) {
  co_await onStrand(startOnStrand(std::move(names), std::move(target)));
}

std::optional<PierwickError> Supervisor::failureOf(const StartOutcome& outcome,
                                                   const std::optional<std::string>& target) {
  if (target) {
    const auto own = outcome.failed.find(*target);
    if (own != outcome.failed.end()) {
      const auto* failure = std::get_if<OwnFailure>(&own->second);
      if (failure != nullptr && failure->error.code() != PierwickError::Code::dependencyFailed) {
        return failure->error;
      }
    }
  }
  if (outcome.interrupted) {
    return PierwickError(PierwickError::Code::alreadyStopping,
                         "the start was interrupted by a stop");
  }
  PierwickError::Details details;
  std::vector<std::string> listed;
  for (const auto& [name, failure] : outcome.failed) {  // a map: in ascending name order
    if (const auto* blocked = std::get_if<BlockedBy>(&failure)) {
      details[name] = "blocked by " + blocked->dependency;
      continue;
    }
    const PierwickError& error = std::get<OwnFailure>(failure).error;
    details[name] = error.message();
    details[name + ".code"] = std::string(codeName(error.code()));
    listed.push_back(fmt::format("{} ({})", name, error.message()));
  }
  if (listed.empty()) {
    return std::nullopt;
  }
  return PierwickError(PierwickError::Code::dependencyFailed,
                       fmt::format("could not start: {}", fmt::join(listed, ", ")),
                       std::move(details));
}

asio::awaitable<void> Supervisor::startOnStrand(std::set<std::string> names,
                                                std::optional<std::string> target) {
  const std::uint64_t key = nextStartKey_++;
  const std::int64_t generation = stopGeneration_;
  Task<StartOutcome> task(strand(), runStart(shared_from_this(), names, generation));
  startTasks_.emplace(key, task);
  StartOutcome outcome;
  bool cancelled = false;
  try {
    outcome = co_await task.result();
  } catch (const asio::system_error& error) {
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
    cancelled = true;
  }
  if (cancelled) {
    // The caller gave up: the start ends as a stop would end it.
    task.cancel();
    co_await asio::this_coro::reset_cancellation_state();
    outcome = co_await task.result();
  }
  startTasks_.erase(key);

  co_await waitForDockerAfter(outcome, names, generation);
  if (std::optional<PierwickError> failure = failureOf(outcome, target)) {
    throw *failure;
  }
}

asio::awaitable<void> Supervisor::waitForDockerAfter(const StartOutcome& outcome,
                                                     const std::set<std::string>& names,
                                                     std::int64_t generation) {
  std::vector<std::string> docker;
  for (const auto& [name, failure] : outcome.failed) {
    const auto* own = std::get_if<OwnFailure>(&failure);
    if (own != nullptr && own->error.code() == PierwickError::Code::dockerUnavailable) {
      docker.push_back(name);
    }
  }
  if (docker.empty() || outcome.interrupted || stopGeneration_ != generation) {
    co_return;
  }
  for (const std::string& name : docker) {
    if (const std::shared_ptr<ServiceRunner> blocked = runnerNamed(name)) {
      std::string reason(DockerDaemon::waitingReason);
      co_await blocked->markBlocked(std::move(reason));
    }
  }
  armDockerWait(names);
}

asio::awaitable<Supervisor::StageResult> Supervisor::startOne(std::string name,
                                                              std::shared_ptr<ServiceRunner> runner,
                                                              Duration timeout) {
  std::optional<PierwickError> failure;
  try {
    // A task runs at once on the thread that makes it, up to its first wait: without this yield
    // the services of a stage would spawn one after another on the supervisor's thread.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await runner->start(true);
  } catch (const PierwickError& error) {
    failure = error;
  } catch (const std::exception& error) {
    if (isCancellation(std::current_exception())) {
      co_return StageResult{name, std::nullopt, true};
    }
    failure = PierwickError(PierwickError::Code::ioError, error.what());
  }
  if (failure) {
    co_return StageResult{name, failure, false};
  }
  // A stop that cancelled this child while it spawned finds no wait to end: look for it here.
  if (co_await isCancelled()) {
    co_return StageResult{name, std::nullopt, true};
  }
  switch (co_await runner->waitUntilReady(timeout)) {
    case ReadyOutcome::ready:
      co_return StageResult{name, std::nullopt, false};
    case ReadyOutcome::exited:
      co_return StageResult{name, dependencyFailed("exited before becoming ready"), false};
    case ReadyOutcome::timedOut:
      co_return StageResult{name, dependencyFailed("not ready after " + durationText(timeout)),
                            false};
    case ReadyOutcome::cancelled:
      break;
  }
  co_return StageResult{name, std::nullopt, true};
}

asio::awaitable<void> Supervisor::markLaterStagesWaiting(const std::set<std::string>& names) {
  const std::vector<std::vector<std::string>> stages = graph_.stagesWithin(names);
  for (std::size_t stage = 1; stage < stages.size(); ++stage) {
    for (const std::string& name : stages[stage]) {
      if (const std::shared_ptr<ServiceRunner> waiting = runnerNamed(name)) {
        co_await waiting->markWaiting();
      }
    }
  }
}

asio::awaitable<void> Supervisor::blockOnFailedDependency(const std::string& name,
                                                          const std::string& dependency,
                                                          StartOutcome& outcome) {
  outcome.failed.insert_or_assign(name, BlockedBy{dependency});
  if (const std::shared_ptr<ServiceRunner> blocked = runnerNamed(name)) {
    std::string reason = blockedReason(dependency);
    co_await blocked->markBlocked(std::move(reason));
  }
}

asio::awaitable<Supervisor::StartOutcome> Supervisor::runStart(std::shared_ptr<Supervisor> self,
                                                               std::set<std::string> names,
                                                               std::int64_t generation) {
  StartOutcome outcome;
  co_await self->markLaterStagesWaiting(names);
  for (std::size_t index = 0;; ++index) {
    // The configuration may change between stages: only services still configured start.
    std::set<std::string> live;
    for (const std::string& name : names) {
      if (self->config_.service(name) != nullptr) {
        live.insert(name);
      }
    }
    const std::vector<std::vector<std::string>> stages = self->graph_.stagesWithin(live);
    if (index >= stages.size()) {
      co_return outcome;
    }
    if (co_await isCancelled() || self->stopGeneration_ != generation) {
      outcome.interrupted = true;
      co_return outcome;
    }
    std::vector<Task<StageResult>> children;
    for (const std::string& name : stages[index]) {
      const std::shared_ptr<ServiceRunner> runner = self->runnerNamed(name);
      const ServiceConfig* service = self->config_.service(name);
      if (!runner || service == nullptr || outcome.failed.contains(name)) {
        continue;  // a service already blocked keeps the first reason
      }
      const std::vector<std::string>& dependencies = self->graph_.dependencies(name);
      const auto failedDependency = std::find_if(dependencies.begin(), dependencies.end(),
                                                 [&outcome](const std::string& dependency) {
                                                   return outcome.failed.contains(dependency);
                                                 });
      if (failedDependency != dependencies.end()) {
        co_await self->blockOnFailedDependency(name, *failedDependency, outcome);
        continue;
      }
      children.emplace_back(self->executor_, startOne(name, runner, service->startTimeout));
    }
    std::vector<StageResult> results;
    bool cancelled = false;
    for (const Task<StageResult>& child : children) {
      try {
        results.push_back(co_await child.result());
      } catch (const asio::system_error& error) {
        if (error.code() != asio::error::operation_aborted) {
          throw;
        }
        cancelled = true;
        break;
      }
    }
    if (cancelled) {
      // A stop cancelled this start: the children still waiting for readiness end now.
      co_await asio::this_coro::reset_cancellation_state();
      results.clear();
      for (const Task<StageResult>& child : children) {
        child.cancel();
      }
      for (const Task<StageResult>& child : children) {
        results.push_back(co_await child.result());
      }
      outcome.interrupted = true;
    }
    for (const StageResult& result : results) {
      outcome.interrupted = outcome.interrupted || result.cancelled;
      if (!result.error) {
        continue;
      }
      outcome.failed.insert_or_assign(result.name, OwnFailure{*result.error});
      for (const std::string& dependent : self->graph_.dependents(result.name)) {
        if (names.contains(dependent) && !outcome.failed.contains(dependent)) {
          co_await self->blockOnFailedDependency(dependent, result.name, outcome);
        }
      }
    }
    if (cancelled) {
      co_return outcome;
    }
  }
}

// --- configuration changes ----------------------------------------------------------------------

asio::awaitable<void> Supervisor::apply(AppConfig config) {
  co_await onStrand(applyOnStrand(std::move(config)));
}

asio::awaitable<void> Supervisor::applyOnStrand(AppConfig config) {
  std::optional<Task<void>> previous = applying_;
  Task<void> task(strand(), applyAfter(shared_from_this(), std::move(previous), std::move(config)));
  applying_ = task;
  co_await task.result();
}

asio::awaitable<void> Supervisor::applyAfter(std::shared_ptr<Supervisor> self,
                                             std::optional<Task<void>> previous, AppConfig config) {
  if (previous) {
    try {
      co_await previous->result();
    } catch (const std::exception&) {
      // The caller of that apply has its failure; this one only waits for its turn.
    }
  }
  co_await self->applyNow(std::move(config));
}

asio::awaitable<void> Supervisor::applyNow(AppConfig config) {
  config_ = std::move(config);
  graph_ = DependencyGraph(config_);
  std::set<std::string> newNames;
  for (const ServiceConfig& service : config_.services) {
    newNames.insert(service.name);
    LaunchContext context = launchContext(service);
    if (const std::shared_ptr<ServiceRunner> existing = runnerNamed(service.name)) {
      co_await existing->updateContext(std::move(context));
    } else {
      runners_.emplace(service.name, ServiceRunner::create(executor_, std::move(context),
                                                           dependencies_, runnerTunables_));
    }
    std::erase(removed_, service.name);
  }
  std::vector<std::pair<std::string, std::shared_ptr<ServiceRunner>>> gone;
  for (const auto& [name, runner] : runners_) {
    if (!newNames.contains(name)) {
      gone.emplace_back(name, runner);
    }
  }
  for (const auto& [name, runner] : gone) {
    const ServiceSnapshot snapshot = co_await runner->snapshot();
    if (snapshot.process.isActive()) {
      co_await runner->markRemovedFromConfig();
      if (std::find(removed_.begin(), removed_.end(), name) == removed_.end()) {
        removed_.push_back(name);
      }
    } else if (runnerNamed(name) == runner) {
      runners_.erase(name);
      std::erase(removed_, name);
    }
  }
}

asio::awaitable<void> Supervisor::dropRemovedRunner(std::string name) {
  co_await onStrand(dropRemovedRunnerOnStrand(std::move(name)));
}

asio::awaitable<void> Supervisor::dropRemovedRunnerOnStrand(std::string name) {
  const std::shared_ptr<ServiceRunner> runner = runnerNamed(name);
  if (!runner || std::find(removed_.begin(), removed_.end(), name) == removed_.end()) {
    co_return;
  }
  if (!(co_await runner->snapshot()).process.isActive() && runnerNamed(name) == runner) {
    runners_.erase(name);
    std::erase(removed_, name);
  }
}

asio::awaitable<void> Supervisor::pruneRemovedRunners() { co_await onStrand(pruneOnStrand()); }

asio::awaitable<void> Supervisor::pruneOnStrand() {
  const std::vector<std::string> names = removed_;
  for (const std::string& name : names) {
    const std::shared_ptr<ServiceRunner> runner = runnerNamed(name);
    if (runner && (co_await runner->snapshot()).process.isActive()) {
      continue;
    }
    if (runnerNamed(name) == runner) {
      runners_.erase(name);
    }
    std::erase(removed_, name);
  }
}

// --- stop ---------------------------------------------------------------------------------------

asio::awaitable<void> Supervisor::stopAllOf(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, Task<bool>>> stops;
  for (const std::string& name : names) {
    if (const std::shared_ptr<ServiceRunner> runner = runnerNamed(name)) {
      stops.emplace_back(name, Task<bool>(executor_, runner->stop()));
    }
  }
  for (const auto& [name, stopping] : stops) {
    try {
      co_await stopping.result();
    } catch (const std::exception&) {
      // The stop goes on with the other services.
      logDropped(fmt::format("stopping {}", name), std::current_exception());
    }
  }
}

asio::awaitable<void> Supervisor::stop() { co_await onStrand(stopOnStrand()); }

asio::awaitable<void> Supervisor::stopOnStrand() {
  stopGeneration_ += 1;
  if (dockerWait_) {
    dockerWait_->cancel();
    dockerWait_.reset();
  }
  dockerWaitNames_.clear();
  std::vector<Task<StartOutcome>> starts;
  for (const auto& [key, task] : startTasks_) {
    starts.push_back(task);
  }
  for (const Task<StartOutcome>& task : starts) {
    task.cancel();
  }
  for (const Task<StartOutcome>& task : starts) {
    try {
      co_await task.result();
    } catch (const std::exception&) {
      // The start's own caller hears of its end; the stop only waits for it.
      logDropped("a start overtaken by a stop", std::current_exception());
    }
  }
  const std::vector<std::string> removedNames = removed_;
  co_await stopAllOf(removedNames);
  const std::vector<std::vector<std::string>> stages = graph_.stages();
  for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage) {
    co_await stopAllOf(*stage);
  }
  co_await pruneOnStrand();
}

asio::awaitable<bool> Supervisor::stopService(std::string name) {
  co_return co_await onStrand(stopServiceOnStrand(std::move(name)));
}

asio::awaitable<bool> Supervisor::stopServiceOnStrand(std::string name) {
  const std::shared_ptr<ServiceRunner> runner = runnerNamed(name);
  if (!runner) {
    throw PierwickError(PierwickError::Code::notFound, "no service named " + name,
                        {{std::string(detailKey::service), name}});
  }
  const bool wasWaiting = dockerWaitNames_.contains(name);
  const bool stopped = co_await runner->stop();
  if (wasWaiting) {
    co_await giveUpDockerWait();
  }
  co_await pruneOnStrand();
  co_return stopped || wasWaiting;
}

asio::awaitable<void> Supervisor::restartService(std::string name) {
  co_await requireService(name);
  co_await stopService(name);
  co_await startService(std::move(name));
}

// --- environment --------------------------------------------------------------------------------

asio::awaitable<void> Supervisor::refreshContexts() {
  for (const ServiceConfig& service : std::vector<ServiceConfig>(config_.services)) {
    if (const std::shared_ptr<ServiceRunner> runner = runnerNamed(service.name)) {
      co_await runner->updateContext(launchContext(service));
    }
  }
}

asio::awaitable<void> Supervisor::updateBaseEnvironment(Environment environment) {
  co_await onStrand(updateBaseEnvironmentOnStrand(std::move(environment)));
}

asio::awaitable<void> Supervisor::updateBaseEnvironmentOnStrand(Environment environment) {
  if (environment == baseEnvironment_) {
    co_return;
  }
  baseEnvironment_ = std::move(environment);
  co_await refreshContexts();
}

asio::awaitable<void> Supervisor::updateSandbox(std::optional<SandboxSpec> sandbox,
                                                DockerExemption exemption) {
  co_await onStrand(updateSandboxOnStrand(std::move(sandbox), std::move(exemption)));
}

asio::awaitable<void> Supervisor::updateSandboxOnStrand(std::optional<SandboxSpec> sandbox,
                                                        DockerExemption exemption) {
  if (sandbox == sandbox_ && exemption == dockerExemption_) {
    co_return;
  }
  sandbox_ = std::move(sandbox);
  dockerExemption_ = std::move(exemption);
  co_await refreshContexts();
}

asio::awaitable<void> Supervisor::updateEnvironment(std::map<std::string, Environment> variables,
                                                    std::optional<std::string> revision) {
  co_await onStrand(updateEnvironmentOnStrand(std::move(variables), std::move(revision)));
}

asio::awaitable<void> Supervisor::updateEnvironmentOnStrand(
    std::map<std::string, Environment> variables, std::optional<std::string> revision) {
  if (variables == pierwickEnvironment_ && revision == pierwickRevision_) {
    co_return;
  }
  pierwickEnvironment_ = std::move(variables);
  pierwickRevision_ = std::move(revision);
  co_await refreshContexts();
}

// --- waiting for Docker -------------------------------------------------------------------------

void Supervisor::armDockerWait(const std::set<std::string>& names) {
  if (dockerWait_) {
    dockerWait_->cancel();
  }
  dockerWaitNames_.insert(names.begin(), names.end());
  dockerWait_ = Task<void>(strand(), dockerWaitLoop(shared_from_this(), stopGeneration_));
}

asio::awaitable<bool> Supervisor::isAnyBlockedOnDocker() {
  for (const std::string& name : std::set<std::string>(dockerWaitNames_)) {
    const std::shared_ptr<ServiceRunner> runner = runnerNamed(name);
    if (!runner) {
      continue;
    }
    const std::optional<DockerDaemon::Status> status = co_await runner->isBlockedOnDocker();
    if (status && std::holds_alternative<DockerDaemon::Unreachable>(*status)) {
      co_return true;
    }
  }
  co_return false;
}

asio::awaitable<void> Supervisor::dockerWaitLoop(std::shared_ptr<Supervisor> self,
                                                 std::int64_t generation) {
  EngineClock& clock = self->dependencies_.clock;
  const Duration deadline = clock.now() + self->tunables_.dockerWaitLimit;
  while (clock.now() < deadline) {
    try {
      co_await clock.sleepFor(self->tunables_.dockerPollInterval);
    } catch (const std::exception&) {
      // Nobody awaits this wait: a stop or a newer wait cancels it, and nothing else may end it
      // unheard.
      logDropped("the wait for Docker", std::current_exception());
      co_return;
    }
    if (co_await isCancelled() || self->stopGeneration_ != generation) {
      co_return;
    }
    const bool blocked = co_await self->isAnyBlockedOnDocker();
    if (co_await isCancelled() || self->stopGeneration_ != generation) {
      co_return;
    }
    if (!blocked) {
      std::set<std::string> names = std::exchange(self->dockerWaitNames_, {});
      self->dockerWait_.reset();
      try {
        co_await self->startOnStrand(std::move(names), std::nullopt);
      } catch (const std::exception&) {
        // The runners have shown their own state; nobody waits for this start.
        logDropped("the start after Docker came up", std::current_exception());
      }
      co_return;
    }
  }
  if (!(co_await isCancelled()) && self->stopGeneration_ == generation) {
    self->dockerWait_.reset();
    co_await self->giveUpDockerWait();
  }
}

asio::awaitable<void> Supervisor::giveUpDockerWait() {
  if (dockerWait_) {
    dockerWait_->cancel();
    dockerWait_.reset();
  }
  dockerWaitNames_.clear();
  std::vector<std::shared_ptr<ServiceRunner>> all;
  for (const auto& [name, runner] : runners_) {
    all.push_back(runner);
  }
  for (const std::shared_ptr<ServiceRunner>& runner : all) {
    const ServiceSnapshot snapshot = co_await runner->snapshot();
    const auto* blocked = std::get_if<Readiness::Blocked>(&snapshot.readiness.value);
    if (blocked != nullptr && blocked->reason == DockerDaemon::waitingReason) {
      std::string reason(DockerDaemon::notRunningReason);
      co_await runner->markBlocked(std::move(reason));
    }
  }
}

}  // namespace pierwick
