// LaunchContext and ResolvedLaunchSpec: what starting one service depends on (the app, its
// folder, the environment to start from, the app's and the service's configuration, the
// variables Pierwick computes for the service, the sandbox), and the fully resolved run that
// LaunchSpecResolver makes of it (argument vector, working folder, complete environment). Both
// are plain values; a spec made afresh at each start is compared with the running one to tell
// whether the service needs a restart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/identifiers.h"
#include "core/config/app_config.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"
#include "core/process/shell_resolver.h"

namespace pierwick {

struct LaunchContext {
  AppID appID;
  std::filesystem::path projectDirectory;
  Environment baseEnvironment;  // its SHELL chooses the login shell
  AppConfig app;
  ServiceConfig service;
  Environment pierwickEnvironment;  // "PIERWICK_WORKTREE" marks a worktree copy
  std::optional<std::string> pierwickRevision;
  std::optional<SandboxSpec> sandbox;
  bool operator==(const LaunchContext&) const = default;
};

struct ResolvedLaunchSpec {
  ServiceID service;
  std::string command;            // as configured
  std::vector<std::string> argv;  // through the shell
  std::string cwd;                // absolute, standardised; existed when resolved
  Environment env;                // the whole environment of the process
  ShellMode shellMode = ShellMode::interactiveLogin;
  StopSpec stop;
  std::optional<HealthCheckSpec> health;
  std::vector<int> ports;
  Duration readyAfter = Duration::seconds(2);
  Duration startTimeout = Duration::seconds(120);
  RestartSpec restart;
  std::optional<std::string> notice;  // about the shell choice
  std::optional<std::string> pierwickRevision;
  std::optional<bool> listenerOwnership;  // true or absent, never false
  std::optional<SandboxSpec> sandbox;
  bool operator==(const ResolvedLaunchSpec&) const = default;
};

void to_json(json& value, const ResolvedLaunchSpec& spec);
void from_json(const json& value, ResolvedLaunchSpec& spec);

namespace LaunchSpecResolver {

// Throws PierwickError (ioError): a working folder that is not there, a sandboxed service's
// working folder or env file outside its app's folder, an env file that cannot be read, is not a
// regular file (a pipe never holds the start up) or is over 1 MiB.
// Blocking: it looks at the working folder and reads env files.
ResolvedLaunchSpec resolve(const LaunchContext& context);
// The same on `pool`, for an actor, whose strand must never wait for the disk.
asio::awaitable<ResolvedLaunchSpec> resolve(BlockingPool& pool, LaunchContext context);
// The variables of the env file at `configuredPath` (against the project folder), or the
// errors of resolve(). Blocking.
Environment readEnvFiles(const std::string& configuredPath, const LaunchContext& context);
// KEY=value lines; "export " allowed; comments, blank lines and bad keys skipped. Values are
// never expanded.
Environment parseEnvFile(std::string_view text);
std::string unquote(std::string_view value);

}  // namespace LaunchSpecResolver

namespace ProcessLauncher {
// Starts a resolved service or action run on a new pseudo-terminal.
inline std::shared_ptr<SpawnedProcess> launchWithTerminal(
    const asio::any_io_executor& executor, const ResolvedLaunchSpec& spec, RunID runID,
    const std::optional<std::string>& helperPath = SpawnHelper::location()) {
  return launchWithTerminal(executor, spec.argv, spec.cwd, spec.env, spec.sandbox, runID,
                            helperPath);
}
}  // namespace ProcessLauncher

// The textual standard form of `path`: "." dropped and ".." folded, links left alone.
std::string standardPath(const std::filesystem::path& path);

}  // namespace pierwick
