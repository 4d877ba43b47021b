// DockerEnvironment: the Docker program's places and the names that steer it.
#include "core/docker/docker_environment.h"

#include <algorithm>
#include <filesystem>

#include "core/base/ascii_case.h"
#include "core/config/owned_environment_key.h"
#include "core/platform/user_account.h"

namespace pierwick::DockerEnvironment {

DockerDaemon::Status daemonStatus(const std::map<std::string, std::string>& environment) {
  const std::optional<std::string> socket = DockerDaemon::socketPath(environment);
  if (!socket) {
    return DockerDaemon::Unknown{};
  }
  if (DockerDaemon::canConnect(*socket)) {
    return DockerDaemon::Reachable{};
  }
  return DockerDaemon::Unreachable{*socket};
}

const std::vector<std::string>& defaultCandidates() {
  static const std::vector<std::string> candidates = {
      "/usr/bin/docker", "/usr/local/bin/docker",
      (std::filesystem::path(accountHomeFolder()) / "bin" / "docker").string()};
  return candidates;
}

bool isDockerKey(std::string_view key) {
  // HOME and XDG_CONFIG_HOME lead docker to its configuration (contexts, credential helpers);
  // ZDOTDIR to the start files of a shell it may run.
  const std::string upper = asciiUppercased(key);
  constexpr std::array<std::string_view, 3> names = {"HOME", "XDG_CONFIG_HOME", "ZDOTDIR"};
  constexpr std::array<std::string_view, 4> prefixes = {"DOCKER_", "COMPOSE_", "BUILDX_",
                                                        "BUILDKIT_"};
  return std::ranges::find(names, upper) != names.end() ||
         std::ranges::any_of(
             prefixes, [&upper](std::string_view prefix) { return upper.starts_with(prefix); }) ||
         isOwnedEnvironmentKey(key);
}

}  // namespace pierwick::DockerEnvironment
