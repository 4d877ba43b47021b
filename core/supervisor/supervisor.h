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
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/identifiers.h"
#include "core/base/pierwick_error.h"
#include "core/base/task.h"
#include "core/config/app_config.h"
#include "core/runner/service_runner.h"
#include "core/sandbox/sandbox_spec.h"
#include "core/supervisor/dependency_graph.h"
#include "core/supervisor/docker_exemption.h"

namespace pierwick {

class Supervisor final : public Actor, public std::enable_shared_from_this<Supervisor> {
public:
  struct Passkey {
  private:
    Passkey() = default;
    friend class Supervisor;
  };

  // Creates one runner per configured service; starts none.
  static std::shared_ptr<Supervisor> create(const asio::any_io_executor& executor, AppID appID,
                                            std::filesystem::path projectDirectory,
                                            AppConfig config,
                                            const RunnerDependencies& dependencies,
                                            RunnerTunables tunables, Environment baseEnvironment);
  Supervisor(Passkey, const asio::any_io_executor& executor, AppID appID,
             std::filesystem::path projectDirectory, AppConfig config,
             const RunnerDependencies& dependencies, RunnerTunables tunables,
             Environment baseEnvironment);

  // The configured services in configuration order, then the removed ones still running.
  asio::awaitable<std::vector<std::string>> serviceNames();
  asio::awaitable<std::shared_ptr<ServiceRunner>> runner(std::string name);
  asio::awaitable<std::vector<ServiceSnapshot>> snapshots();
  asio::awaitable<bool> isActive();

  // Throws notFound: "no service named <name>" or "<name> was removed from the config".
  asio::awaitable<void> requireService(std::string name);
  asio::awaitable<void> startAll();
  asio::awaitable<void> startService(std::string name);
  // Starts `names` in stages. Fails with the target's own error, "the start was interrupted by
  // a stop", or "could not start: ..." listing every service that failed for its own reason.
  asio::awaitable<void> start(std::set<std::string> names, std::optional<std::string> target);

  // Applies run one after another, in the order they arrive.
  asio::awaitable<void> apply(AppConfig config);
  asio::awaitable<void> dropRemovedRunner(std::string name);
  asio::awaitable<void> pruneRemovedRunners();
  asio::awaitable<void> stop();
  asio::awaitable<bool> stopService(std::string name);
  asio::awaitable<void> restartService(std::string name);

  asio::awaitable<void> updateBaseEnvironment(Environment environment);
  asio::awaitable<void> updateSandbox(std::optional<SandboxSpec> sandbox,
                                      DockerExemption exemption);
  asio::awaitable<void> updateEnvironment(std::map<std::string, Environment> variables,
                                          std::optional<std::string> revision);

  struct StartOutcome {
    std::map<std::string, PierwickError> failed;
    bool interrupted = false;
  };

private:
  struct StageResult {
    std::string name;
    std::optional<PierwickError> error;
    bool cancelled = false;
  };

  asio::awaitable<void> requireServiceOnStrand(const std::string& name);
  asio::awaitable<void> startOnStrand(std::set<std::string> names,
                                      std::optional<std::string> target);
  static asio::awaitable<StartOutcome> runStart(std::shared_ptr<Supervisor> self,
                                                std::set<std::string> names,
                                                std::int64_t generation);
  static asio::awaitable<StageResult> startOne(std::string name,
                                               std::shared_ptr<ServiceRunner> runner,
                                               Duration timeout);
  asio::awaitable<void> applyNow(AppConfig config);
  static asio::awaitable<void> applyAfter(std::shared_ptr<Supervisor> self,
                                          std::optional<Task<void>> previous, AppConfig config);
  asio::awaitable<void> applyOnStrand(AppConfig config);
  asio::awaitable<void> stopOnStrand();
  asio::awaitable<bool> stopServiceOnStrand(std::string name);
  asio::awaitable<void> pruneOnStrand();
  asio::awaitable<void> refreshContexts();
  void armDockerWait(const std::set<std::string>& names);
  static asio::awaitable<void> dockerWaitLoop(std::shared_ptr<Supervisor> self,
                                              std::int64_t generation);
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
  RunnerTunables tunables_;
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
