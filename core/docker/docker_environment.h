// DockerEnvironment: where Pierwick expects the Docker command-line program, and which
// environment names change what a docker command talks to or reads. The program is only ever
// taken from these fixed places, never looked up on a search path.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/docker/docker_daemon.h"

namespace pierwick::DockerEnvironment {

// The daemon that a docker command run with `environment` would talk to: unknown when no local
// socket can be named. Blocks for one connect of at most 250 ms.
DockerDaemon::Status daemonStatus(const std::map<std::string, std::string>& environment);

// "/usr/bin/docker", "/usr/local/bin/docker", then "bin/docker" in the user's real home folder,
// where rootless Docker installs it. Computed once.
const std::vector<std::string>& defaultCandidates();

// Where Docker's packages keep the programs a candidate may link to (its compose plugin among
// them).
inline constexpr std::array<std::string_view, 1> installFolders = {"/usr/libexec/docker/"};

// Whether setting `key` could point docker at another daemon, configuration or home folder, or
// is a name Pierwick keeps for itself (isOwnedEnvironmentKey); in any letter case.
bool isDockerKey(std::string_view key);

}  // namespace pierwick::DockerEnvironment
