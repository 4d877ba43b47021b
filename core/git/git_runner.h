// GitRunner: how the engine runs git to read a project folder: without a terminal, with a fixed
// minimal environment instead of the user's, with the repository's hooks and file-system monitor
// switched off, under a time limit and, for an installed app's folder, under its sandbox.
// Standard error is discarded: callers read only what git prints as its answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"
#include "core/process/tool_run.h"

namespace pierwick {

class GitRunner {
public:
  static constexpr const char* defaultGit = "/usr/bin/git";

  // `isAvailable` defaults to whether `git` is an executable file.
  GitRunner(EngineClock& clock, Duration timeout, Environment environment,
            std::optional<SandboxSpec> sandbox = std::nullopt, std::string git = defaultGit,
            std::function<bool()> isAvailable = {});

  // The fixed entries (PATH "/usr/bin:/bin:/usr/sbin:/sbin", LC_ALL "C", GIT_OPTIONAL_LOCKS "0",
  // GIT_PAGER and PAGER "cat", GIT_TERMINAL_PROMPT "0") with HOME, USER, TMPDIR, DEVELOPER_DIR,
  // GIT_CONFIG_GLOBAL and GIT_CONFIG_NOSYSTEM copied from `source` where it has them; nothing
  // else of it.
  static Environment baseEnvironment(const Environment& source);

  // Whether git can be used at all. Callable from any thread; `run` never asks it.
  bool isAvailable() const;
  const std::string& git() const { return git_; }
  Duration timeout() const { return timeout_; }

  // Runs git with "--no-pager", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
  // "-C", `folder` and then `arguments`, as ToolRun::run with no output limit. Never throws.
  asio::awaitable<ToolRunOutcome> run(std::vector<std::string> arguments, std::string folder) const;

private:
  ToolRun tools_;
  Duration timeout_;
  Environment environment_;
  std::optional<SandboxSpec> sandbox_;
  std::string git_;
  std::function<bool()> isAvailable_;
};

}  // namespace pierwick
