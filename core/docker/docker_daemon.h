// DockerDaemon: whether a command line runs the Docker command-line tool, and whether the Docker
// daemon that the command's environment names answers: its Unix socket is found the way the
// tool finds it (DOCKER_HOST, then the context named by DOCKER_CONTEXT or the configuration
// file) and tried with one connection of at most 250 ms. Nothing here fails: whatever cannot be
// read gives nothing, no or unknown. Also the socket folders of private services.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/pierwick_error.h"

namespace pierwick {

namespace DockerDaemon {

struct Unreachable {
  std::string socket;  // a local socket was found, but nothing answered there
  bool operator==(const Unreachable&) const = default;
};
struct Reachable {
  bool operator==(const Reachable&) const = default;
};
struct Unknown {  // no local socket could be determined
  bool operator==(const Unknown&) const = default;
};
// Only Unreachable blocks a start.
using Status = std::variant<Unreachable, Reachable, Unknown>;

inline constexpr std::string_view notRunningReason = "Docker isn't running";
inline constexpr std::string_view waitingReason = "Docker isn't running; starts when it's up";

std::optional<std::string> socketPath(const std::map<std::string, std::string>& environment);
bool canConnect(const std::string& socketPath);
std::optional<std::string> currentContext(const std::filesystem::path& configFolder);
std::optional<std::string> contextHost(std::string_view context,
                                       const std::filesystem::path& configFolder);
// Whether some command of `commandLine` (split at ; & | ( ) and line feeds) runs docker or
// docker-compose, past variable assignments and exec, command, env and sudo. Nothing is
// unquoted or expanded.
bool isNeeded(std::string_view commandLine);
bool runsDocker(std::string_view segment);
// Whether a blocked service's reason is one of the two texts above.
bool isDockerBlockReason(std::string_view reason);

}  // namespace DockerDaemon

// Whether `error` says that Docker is unavailable, by its code or by a detail that carries that
// code's name.
bool isDockerUnavailable(const PierwickError& error);

namespace ServiceProvisioner {
// Makes sure `folder` is a private folder of this user: created 0700 when missing, and
// otherwise a real folder (no link) owned by the real user with mode exactly 0700, or it throws
// PierwickError (ioError). A folder with other permissions is not repaired.
void ensureSocketFolder(const std::filesystem::path& folder);
}  // namespace ServiceProvisioner

}  // namespace pierwick
