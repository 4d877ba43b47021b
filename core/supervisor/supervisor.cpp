// Supervisor: the services of one app, started in stages, stopped in reverse.
#include "core/supervisor/supervisor.h"

#include <algorithm>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/process/docker_daemon.h"

namespace pierwick {
namespace {

PierwickError dependencyFailed(std::string message) {
  return PierwickError(PierwickError::Code::dependencyFailed, std::move(message));
}

bool isBlockedBy(const PierwickError& error) { return error.message().starts_with("blocked by "); }

asio::awaitable<bool> isCancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::shared_ptr<Supervisor> Supervisor::create(const asio::any_io_executor& executor, AppID appID,
                                               std::filesystem::path projectDirectory,
                                               AppConfig config,
                                               const RunnerDependencies& dependencies,
                                               RunnerTunables tunables,
                                               Environment baseEnvironment) {
  return std::make_shared<Supervisor>(Passkey(), executor, appID, std::move(projectDirectory),
                                      std::move(config), dependencies, std::move(tunables),
                                      std::move(baseEnvironment));
}

Supervisor::Supervisor(Passkey, const asio::any_io_executor& executor, AppID appID,
                       std::filesystem::path projectDirectory, AppConfig config,
                       const RunnerDependencies& dependencies, RunnerTunables tunables,
                       Environment baseEnvironment)
    : Actor(executor),
      appID_(appID),
      projectDirectory_(std::move(projectDirectory)),
      baseEnvironment_(std::move(baseEnvironment)),
      dependencies_(dependencies),
      tunables_(std::move(tunables)),
      config_(std::move(config)),
      graph_(config_),
      executor_(executor) {
  for (const ServiceConfig& service : config_.services) {
    runners_.emplace(service.name, ServiceRunner::create(executor_, launchContext(service),
                                                         dependencies_, tunables_));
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
  co_return co_await onStrand([](Supervisor* self) -> asio::awaitable<std::vector<std::string>> {
    co_return namesOf(self->config_, self->removed_);
  }(this));
}

asio::awaitable<std::shared_ptr<ServiceRunner>> Supervisor::runner(std::string name) {
  co_return co_await onStrand(
      [](Supervisor* self, std::string wanted) -> asio::awaitable<std::shared_ptr<ServiceRunner>> {
        co_return self->runnerNamed(wanted);
      }(this, std::move(name)));
}

asio::awaitable<std::vector<ServiceSnapshot>> Supervisor::snapshots() {
  co_return co_await onStrand(
      [](Supervisor* self) -> asio::awaitable<std::vector<ServiceSnapshot>> {
        std::vector<ServiceSnapshot> snapshots;
        for (const std::string& name : namesOf(self->config_, self->removed_)) {
          if (const std::shared_ptr<ServiceRunner> runner = self->runnerNamed(name)) {
            snapshots.push_back(co_await runner->snapshot());
          }
        }
        co_return snapshots;
      }(this));
}

asio::awaitable<bool> Supervisor::isActive() {
  const std::vector<ServiceSnapshot> all = co_await snapshots();
  co_return std::any_of(all.begin(), all.end(), [](const ServiceSnapshot& snapshot) {
    return snapshot.process.isActive();
  });
}

// --- start --------------------------------------------------------------------------------------

asio::awaitable<void> Supervisor::requireServiceOnStrand(const std::string& name) {
  if (config_.service(name) != nullptr) {
    co_return;
  }
  const bool wasRemoved = std::find(removed_.begin(), removed_.end(), name) != removed_.end();
  throw PierwickError(
      PierwickError::Code::notFound,
      wasRemoved ? name + " was removed from the config" : "no service named " + name,
      {{std::string(detailKey::service), name}});
}

asio::awaitable<void> Supervisor::requireService(std::string name) {
  co_await onStrand(requireServiceOnStrand(name));
}

asio::awaitable<void> Supervisor::startAll() {
  std::set<std::string> names;
  co_await onStrand([](Supervisor* self, std::set<std::string>* out) -> asio::awaitable<void> {
    for (const ServiceConfig& service : self->config_.services) {
      out->insert(service.name);
    }
    co_return;
  }(this, &names));
  co_await start(std::move(names), std::nullopt);
}

asio::awaitable<void> Supervisor::startService(std::string name) {
  std::set<std::string> names;
  co_await onStrand([](Supervisor* self, std::string wanted,
                       std::set<std::string>* out) -> asio::awaitable<void> {
    co_await self->requireServiceOnStrand(wanted);
    *out = self->graph_.requiredServices(wanted);
  }(this, name, &names));
  co_await start(std::move(names), name);
}

asio::awaitable<void> Supervisor::start(std::set<std::string> names,
                                        std::optional<std::string> target) {
  co_await onStrand(startOnStrand(std::move(names), std::move(target)));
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
  } catch (const asio::system_error&) {
    cancelled = true;
  }
  if (cancelled) {
    // The caller gave up: the start ends as a stop would end it.
    task.cancel();
    co_await asio::this_coro::reset_cancellation_state();
    outcome = co_await task.result();
  }
  startTasks_.erase(key);

  std::map<std::string, PierwickError> docker;
  for (const auto& [name, error] : outcome.failed) {
    if (error.code() == PierwickError::Code::dockerUnavailable) {
      docker.emplace(name, error);
    }
  }
  if (!docker.empty() && !outcome.interrupted && stopGeneration_ == generation) {
    for (const auto& [name, error] : docker) {
      if (const std::shared_ptr<ServiceRunner> blocked = runnerNamed(name)) {
        std::string reason(DockerDaemon::waitingReason);
        co_await blocked->markBlocked(std::move(reason));
      }
    }
    armDockerWait(names);
  }
  if (target) {
    const auto own = outcome.failed.find(*target);
    if (own != outcome.failed.end() &&
        own->second.code() != PierwickError::Code::dependencyFailed && !isBlockedBy(own->second)) {
      throw own->second;
    }
  }
  if (outcome.interrupted) {
    throw PierwickError(PierwickError::Code::alreadyStopping,
                        "the start was interrupted by a stop");
  }
  PierwickError::Details details;
  std::vector<std::string> listed;
  for (const auto& [name, error] : outcome.failed) {  // a map: in ascending name order
    details[name] = error.message();
    if (isBlockedBy(error)) {
      continue;
    }
    details[name + ".code"] = std::string(codeName(error.code()));
    listed.push_back(fmt::format("{} ({})", name, error.message()));
  }
  if (listed.empty()) {
    co_return;
  }
  throw PierwickError(PierwickError::Code::dependencyFailed,
                      fmt::format("could not start: {}", fmt::join(listed, ", ")),
                      std::move(details));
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
  } catch (const asio::system_error&) {
    co_return StageResult{name, std::nullopt, true};
  } catch (const std::exception& error) {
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

asio::awaitable<Supervisor::StartOutcome> Supervisor::runStart(std::shared_ptr<Supervisor> self,
                                                               std::set<std::string> names,
                                                               std::int64_t generation) {
  StartOutcome outcome;
  const std::vector<std::vector<std::string>> initialStages = self->graph_.stagesWithin(names);
  for (std::size_t stage = 1; stage < initialStages.size(); ++stage) {
    for (const std::string& name : initialStages[stage]) {
      if (const std::shared_ptr<ServiceRunner> waiting = self->runnerNamed(name)) {
        co_await waiting->markWaiting();
      }
    }
  }
  for (std::size_t index = 0;; ++index) {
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
      std::optional<std::string> failedDependency;
      for (const std::string& dependency : self->graph_.dependencies(name)) {
        if (outcome.failed.contains(dependency)) {
          failedDependency = dependency;
          break;
        }
      }
      if (failedDependency) {
        std::string reason = fmt::format("dependency {} did not become ready", *failedDependency);
        co_await runner->markBlocked(std::move(reason));
        outcome.failed.insert_or_assign(name, dependencyFailed("blocked by " + *failedDependency));
        continue;
      }
      children.emplace_back(self->executor_, startOne(name, runner, service->startTimeout));
    }
    std::vector<StageResult> results;
    bool cancelled = false;
    for (const Task<StageResult>& child : children) {
      try {
        results.push_back(co_await child.result());
      } catch (const asio::system_error&) {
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
      outcome.failed.insert_or_assign(result.name, *result.error);
      for (const std::string& dependent : self->graph_.dependents(result.name)) {
        if (!names.contains(dependent) || outcome.failed.contains(dependent)) {
          continue;
        }
        outcome.failed.insert_or_assign(dependent, dependencyFailed("blocked by " + result.name));
        if (const std::shared_ptr<ServiceRunner> blocked = self->runnerNamed(dependent)) {
          std::string reason = fmt::format("dependency {} did not become ready", result.name);
          co_await blocked->markBlocked(std::move(reason));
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
                                                           dependencies_, tunables_));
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
  co_await onStrand([](Supervisor* self, std::string wanted) -> asio::awaitable<void> {
    const std::shared_ptr<ServiceRunner> runner = self->runnerNamed(wanted);
    if (!runner ||
        std::find(self->removed_.begin(), self->removed_.end(), wanted) == self->removed_.end()) {
      co_return;
    }
    if (!(co_await runner->snapshot()).process.isActive() && self->runnerNamed(wanted) == runner) {
      self->runners_.erase(wanted);
      std::erase(self->removed_, wanted);
    }
  }(this, std::move(name)));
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
  std::vector<Task<bool>> stops;
  for (const std::string& name : names) {
    if (const std::shared_ptr<ServiceRunner> runner = runnerNamed(name)) {
      stops.emplace_back(executor_, runner->stop());
    }
  }
  for (const Task<bool>& stopping : stops) {
    try {
      co_await stopping.result();
    } catch (const std::exception&) {
      // A runner's stop always completes; what it could not end it has logged.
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
  std::set<std::string> names;
  co_await onStrand([](Supervisor* self, std::string wanted,
                       std::set<std::string>* out) -> asio::awaitable<void> {
    co_await self->requireServiceOnStrand(wanted);
    *out = self->graph_.requiredServices(wanted);
  }(this, name, &names));
  co_await start(std::move(names), name);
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
  co_await onStrand([](Supervisor* self, Environment changed) -> asio::awaitable<void> {
    if (changed == self->baseEnvironment_) {
      co_return;
    }
    self->baseEnvironment_ = std::move(changed);
    co_await self->refreshContexts();
  }(this, std::move(environment)));
}

asio::awaitable<void> Supervisor::updateSandbox(std::optional<SandboxSpec> sandbox,
                                                DockerExemption exemption) {
  co_await onStrand([](Supervisor* self, std::optional<SandboxSpec> changed,
                       DockerExemption changedExemption) -> asio::awaitable<void> {
    if (changed == self->sandbox_ && changedExemption == self->dockerExemption_) {
      co_return;
    }
    self->sandbox_ = std::move(changed);
    self->dockerExemption_ = std::move(changedExemption);
    co_await self->refreshContexts();
  }(this, std::move(sandbox), std::move(exemption)));
}

asio::awaitable<void> Supervisor::updateEnvironment(std::map<std::string, Environment> variables,
                                                    std::optional<std::string> revision) {
  co_await onStrand([](Supervisor* self, std::map<std::string, Environment> changed,
                       std::optional<std::string> newRevision) -> asio::awaitable<void> {
    if (changed == self->pierwickEnvironment_ && newRevision == self->pierwickRevision_) {
      co_return;
    }
    self->pierwickEnvironment_ = std::move(changed);
    self->pierwickRevision_ = std::move(newRevision);
    co_await self->refreshContexts();
  }(this, std::move(variables), std::move(revision)));
}

// --- waiting for Docker -------------------------------------------------------------------------

void Supervisor::armDockerWait(const std::set<std::string>& names) {
  if (dockerWait_) {
    dockerWait_->cancel();
  }
  dockerWaitNames_.insert(names.begin(), names.end());
  dockerWait_ = Task<void>(strand(), dockerWaitLoop(shared_from_this(), stopGeneration_));
}

asio::awaitable<void> Supervisor::dockerWaitLoop(std::shared_ptr<Supervisor> self,
                                                 std::int64_t generation) {
  const Duration deadline = self->dependencies_.clock.now() + self->tunables_.dockerWaitLimit;
  while (self->dependencies_.clock.now() < deadline) {
    try {
      co_await self->dependencies_.clock.sleepFor(self->tunables_.dockerPollInterval);
    } catch (const asio::system_error&) {
      co_return;
    }
    if (co_await isCancelled() || self->stopGeneration_ != generation) {
      co_return;
    }
    bool blocked = false;
    for (const std::string& name : std::set<std::string>(self->dockerWaitNames_)) {
      const std::shared_ptr<ServiceRunner> runner = self->runnerNamed(name);
      if (!runner) {
        continue;
      }
      const std::optional<DockerDaemon::Status> status = co_await runner->isBlockedOnDocker();
      if (status && std::holds_alternative<DockerDaemon::Unreachable>(*status)) {
        blocked = true;
        break;
      }
    }
    if (co_await isCancelled() || self->stopGeneration_ != generation) {
      co_return;
    }
    if (!blocked) {
      std::set<std::string> names = std::exchange(self->dockerWaitNames_, {});
      self->dockerWait_.reset();
      try {
        co_await self->startOnStrand(std::move(names), std::nullopt);
      } catch (const std::exception&) {
        // The runners have reported their own state; nobody waits for this start.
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
