#include "core/git/git_runner.h"

#include <unistd.h>

#include <array>
#include <string_view>

namespace pierwick {

GitRunner::GitRunner(EngineClock& clock, Duration timeout, Environment environment,
                     std::optional<SandboxSpec> sandbox, std::string git,
                     std::function<bool()> isAvailable)
    : tools_(clock),
      timeout_(timeout),
      environment_(std::move(environment)),
      sandbox_(std::move(sandbox)),
      git_(std::move(git)),
      isAvailable_(std::move(isAvailable)) {}

Environment GitRunner::baseEnvironment(const Environment& source) {
  Environment environment{
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"LC_ALL", "C"},
      {"GIT_OPTIONAL_LOCKS", "0"},
      {"GIT_PAGER", "cat"},
      {"PAGER", "cat"},
      {"GIT_TERMINAL_PROMPT", "0"},
  };
  constexpr std::array<std::string_view, 6> copied = {
      "HOME", "USER", "TMPDIR", "DEVELOPER_DIR", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"};
  for (const std::string_view name : copied) {
    if (const auto found = source.find(std::string(name)); found != source.end()) {
      environment[found->first] = found->second;
    }
  }
  return environment;
}

bool GitRunner::isAvailable() const {
  if (isAvailable_) {
    return isAvailable_();
  }
  return ::access(git_.c_str(), X_OK) == 0;
}

asio::awaitable<ToolRunOutcome> GitRunner::run(std::vector<std::string> arguments,
                                               std::string folder) const {
  // The folder's own configuration must not run anything: no hooks, no file-system monitor.
  std::vector<std::string> command{
      git_, "--no-pager", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
      "-C", folder};
  command.insert(command.end(), std::make_move_iterator(arguments.begin()),
                 std::make_move_iterator(arguments.end()));
  co_return co_await tools_.run(std::move(command), std::move(folder), environment_, timeout_,
                                false, sandbox_);
}

}  // namespace pierwick
