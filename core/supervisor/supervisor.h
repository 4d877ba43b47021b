// Supervisor: runs every service of one app through one ServiceRunner each. It starts services
// stage by stage in dependency order (each stage waits until its services are ready, failed or
// out of time, and a failure blocks what depends on it), takes changed configurations while the
// services run, stops everything in reverse order, and, when a service could not start because
// Docker does not answer, waits for Docker and starts again. Services of a sandboxed app run in
// its sandbox, except the recorded Docker parts that its DockerExemption covers.
//
// An actor: its fields are touched only on its strand, and operations interleave only at their
// waits. Every stop raises the stop generation before it cancels anything, so a start or a Docker
// wait that captured an older generation ends at its next check.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include "core/base/duration.h"
#include "core/base/identifiers.h"
#include "core/base/pierwick_error.h"
#include "core/base/task.h"
#include "core/config/app_config.h"
#include "core/config/dependency_graph.h"
#include "core/process/sandbox_spec.h"
#include "core/runner/service_runner.h"
#include "core/supervisor/docker_exemption.h"

namespace pierwick {

// The supervisor's own limits; the runners' are their RunnerTunables.
struct SupervisorTunables {
  // How often a wait for Docker asks the blocked services again, on the engine clock.
  Duration dockerPollInterval = Duration::seconds(2);
  // When a wait for Docker gives up and the services show "Docker isn't running".
  Duration dockerWaitLimit = Duration::seconds(600);
};

class Supervisor final : public Actor, public std::enable_shared_from_this<Supervisor> {
public:
  struct Passkey {
  private:
    Passkey() = default;
    friend class Supervisor;
  };

  // Creates one runner per configured service, each with `dependencies` and `runnerTunables`;
  // starts none. The Docker wait sleeps on `dependencies.clock`.
  static std::shared_ptr<Supervisor> create(
      const asio::any_io_executor& executor, AppID appID, std::filesystem::path projectDirectory,
      AppConfig config, const RunnerDependencies& dependencies, RunnerTunables runnerTunables,
      Environment baseEnvironment, SupervisorTunables tunables = {});
  Supervisor(Passkey, const asio::any_io_executor& executor, AppID appID,
             std::filesystem::path projectDirectory, AppConfig config,
             const RunnerDependencies& dependencies, RunnerTunables runnerTunables,
             Environment baseEnvironment, SupervisorTunables tunables);

  // The configured services in configuration order, then the removed ones still running.
  asio::awaitable<std::vector<std::string>> serviceNames();
  // The runner of a configured service or of a removed one still running; null for any other
  // name.
  asio::awaitable<std::shared_ptr<ServiceRunner>> runner(std::string name);
  // One snapshot per runner, in serviceNames() order.
  asio::awaitable<std::vector<ServiceSnapshot>> snapshots();
  // Whether some service's process is starting, running or stopping.
  asio::awaitable<bool> isActive();

  // Returns when `name` is configured. Throws notFound: "no service named <name>" or "<name> was
  // removed from the config".
  asio::awaitable<void> requireService(std::string name);
  // Starts every configured service, as start() does without a target.
  asio::awaitable<void> startAll();
  // Starts `name` and what it depends on, as start() does with `name` as the target. Throws
  // notFound as requireService() does.
  asio::awaitable<void> startService(std::string name);
  // Starts `names` in stages and returns once the last stage has ended; a service already
  // running counts as started. Fails with the target's own error (a dependency's failure is
  // not its own), then with alreadyStopping "the start was interrupted by a stop" (also when
  // the caller is cancelled), then with dependencyFailed "could not start: ..." listing every
  // service that failed for its own reason. Services that Docker kept from starting wait for
  // Docker afterwards and start again once it answers, unless a stop comes first.
  asio::awaitable<void> start(std::set<std::string> names, std::optional<std::string> target);

  // Takes a new configuration: new services get runners, the others their new launch (a running
  // service whose launch changed marks a restart pending), and removed services that still run
  // stay, marked removed, until they stop. Applies run one after another in the order they
  // arrive; one that fails does not keep the next from running.
  asio::awaitable<void> apply(AppConfig config);
  // Forgets the removed service `name` once its process has ended; does nothing for a
  // configured service, a running one or an unknown name.
  asio::awaitable<void> dropRemovedRunner(std::string name);
  // Forgets every removed service whose process has ended.
  asio::awaitable<void> pruneRemovedRunners();
  // Ends every start and Docker wait, then stops the removed services and the stages in reverse
  // order. Returns once every runner has stopped; never fails.
  asio::awaitable<void> stop();
  // Stops `name`: true when it ran or waited for Docker, false when there was nothing to stop.
  // Throws notFound for a name without a runner.
  asio::awaitable<bool> stopService(std::string name);
  // Stops `name`, then starts it as startService() does. Throws notFound as requireService()
  // does, before stopping anything.
  asio::awaitable<void> restartService(std::string name);

  // Each takes a new value for the services' launches; an equal value does nothing. A running
  // service whose launch changed marks a restart pending.
  asio::awaitable<void> updateBaseEnvironment(Environment environment);
  asio::awaitable<void> updateSandbox(std::optional<SandboxSpec> sandbox,
                                      DockerExemption exemption);
  asio::awaitable<void> updateEnvironment(std::map<std::string, Environment> variables,
                                          std::optional<std::string> revision);

private:
  // Why a service of a start did not come up: a failure of its own, or one of a dependency.
  struct OwnFailure {
    PierwickError error;
  };
  struct BlockedBy {
    std::string dependency;
  };
  using StageFailure = std::variant<OwnFailure, BlockedBy>;

  struct StartOutcome {
    std::map<std::string, StageFailure> failed;
    bool interrupted = false;
  };
  struct StageResult {
    std::string name;
    std::optional<PierwickError> error;
    bool cancelled = false;
  };

  // What a finished start reports: the target's own failure first, then an interruption, then
  // every service that failed for its own reason. A service blocked by a dependency is named in
  // the details only, with the dependency that blocked it.
  static std::optional<PierwickError> failureOf(const StartOutcome& outcome,
                                                const std::optional<std::string>& target);
  void requireKnown(const std::string& name) const;
  std::set<std::string> configuredNames() const;
  std::set<std::string> requiredServices(const std::string& name) const;
  asio::awaitable<std::vector<ServiceSnapshot>> snapshotsOnStrand();
  asio::awaitable<void> startOnStrand(std::set<std::string> names,
                                      std::optional<std::string> target);
  asio::awaitable<void> waitForDockerAfter(const StartOutcome& outcome,
                                           const std::set<std::string>& names,
                                           std::int64_t generation);
  static asio::awaitable<StartOutcome> runStart(std::shared_ptr<Supervisor> self,
                                                std::set<std::string> names,
                                                std::int64_t generation);
  asio::awaitable<void> markLaterStagesWaiting(const std::set<std::string>& names);
  asio::awaitable<void> blockOnFailedDependency(const std::string& name,
                                                const std::string& dependency,
                                                StartOutcome& outcome);
  static asio::awaitable<StageResult> startOne(std::string name,
                                               std::shared_ptr<ServiceRunner> runner,
                                               Duration timeout);
  asio::awaitable<void> applyNow(AppConfig config);
  static asio::awaitable<void> applyAfter(std::shared_ptr<Supervisor> self,
                                          std::optional<Task<void>> previous, AppConfig config);
  asio::awaitable<void> applyOnStrand(AppConfig config);
  asio::awaitable<void> dropRemovedRunnerOnStrand(std::string name);
  asio::awaitable<void> stopOnStrand();
  asio::awaitable<bool> stopServiceOnStrand(std::string name);
  asio::awaitable<void> pruneOnStrand();
  asio::awaitable<void> updateBaseEnvironmentOnStrand(Environment environment);
  asio::awaitable<void> updateSandboxOnStrand(std::optional<SandboxSpec> sandbox,
                                              DockerExemption exemption);
  asio::awaitable<void> updateEnvironmentOnStrand(std::map<std::string, Environment> variables,
                                                  std::optional<std::string> revision);
  asio::awaitable<void> refreshContexts();
  void armDockerWait(const std::set<std::string>& names);
  static asio::awaitable<void> dockerWaitLoop(std::shared_ptr<Supervisor> self,
                                              std::int64_t generation);
  asio::awaitable<bool> isAnyBlockedOnDocker();
  asio::awaitable<void> giveUpDockerWait();
  LaunchContext launchContext(const ServiceConfig& service) const;
  std::shared_ptr<ServiceRunner> runnerNamed(const std::string& name) const;
  asio::awaitable<void> stopAllOf(const std::vector<std::string>& names);

  AppID appID_;
  std::filesystem::path projectDirectory_;
  Environment baseEnvironment_;
  std::map<std::string, Environment> pierwickEnvironment_;
  std::optional<std::string> pierwickRevision_;
  std::optional<SandboxSpec> sandbox_;
  DockerExemption dockerExemption_;
  RunnerDependencies dependencies_;
  RunnerTunables runnerTunables_;  // of every runner this supervisor makes
  SupervisorTunables tunables_;
  AppConfig config_;
  DependencyGraph graph_;
  std::map<std::string, std::shared_ptr<ServiceRunner>> runners_;
  std::vector<std::string> removed_;
  std::map<std::uint64_t, Task<StartOutcome>> startTasks_;
  std::uint64_t nextStartKey_ = 0;
  std::int64_t stopGeneration_ = 0;
  std::optional<Task<void>> applying_;
  std::optional<Task<void>> dockerWait_;
  std::set<std::string> dockerWaitNames_;
  asio::any_io_executor executor_;
};

}  // namespace pierwick
