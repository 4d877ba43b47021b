// ToolProbe: one run of the user's login shell in a folder, with the project's environment,
// that reports which of the requested tools the shell finds, where, and in which version, once
// the start-up files have set up version managers and paths. The run is bounded in time (a shell
// that overstays gets SIGTERM, a second later SIGKILL) and in output (the last 64 KiB are kept).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/config/service_rules.h"
#include "core/environment/environment_inputs.h"
#include "core/environment/tool_probe_script.h"
#include "core/process/sandbox_spec.h"
#include "core/process/shell_resolver.h"

namespace pierwick {

struct ToolProbe {
  static constexpr Duration defaultTimeout = Duration::seconds(10);
  static constexpr std::size_t outputLimit = 65536;

  Duration timeout = defaultTimeout;

  // Never fails: a shell that cannot start, or exits before the end marker, gives ProbeFailed; one
  // that overstays ProbeTimedOut. No tools: finished at once, no shell. The shell is the one that
  // `env`'s SHELL names, else the resolver's fallback. Cancelling the caller stops the shell the
  // same way as a time-out, then throws the cancellation.
  asio::awaitable<ToolProbeOutcome> run(std::vector<EnvTool> tools, std::string cwd, ShellMode mode,
                                        EnvironmentMap env,
                                        std::optional<SandboxSpec> sandbox) const;

  static std::vector<std::string> argv(const std::string& script, ShellMode mode,
                                       const std::optional<std::string>& userShell,
                                       const ShellResolver::ExecutableCheck& isExecutable = {});
};

}  // namespace pierwick
