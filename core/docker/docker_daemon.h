// DockerDaemon: whether a command line runs the Docker command-line tool, and whether the Docker
// daemon that the command's environment names answers: its Unix socket is found the way the
// tool finds it (DOCKER_HOST, then the context named by DOCKER_CONTEXT or the configuration
// file) and tried with one connection of at most 250 ms. Nothing here fails: whatever cannot be
// read gives nothing, no or unknown. Also the socket folders of private services.
//
// socketPath, currentContext, contextHost and canConnect read files or wait for a socket: they
// block, so an actor calls them on the BlockingPool.
#pragma once

#include <chrono>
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

// The longest canConnect waits for a daemon to take the connection.
inline constexpr std::chrono::milliseconds connectLimit{250};

// The local socket a docker command run with `environment` talks to, or nothing for another
// kind of host (tcp://, ssh://) or a context that names none.
std::optional<std::string> socketPath(const std::map<std::string, std::string>& environment);
// Whether a Unix stream connection to `socketPath` is accepted within connectLimit. False for a
// path too long for a socket address, a missing socket, and a listener whose backlog stays full.
bool canConnect(const std::string& socketPath);
// The configuration file's "currentContext", or nothing when the file, its JSON or the key is
// missing or of another type.
std::optional<std::string> currentContext(const std::filesystem::path& configFolder);
// The docker endpoint's "Host" of the context named `context`, or nothing when no readable
// context of that name has one.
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

// Whether `error` says that Docker is unavailable: its own code, or the code of an underlying
// failure that it carries as a detail's value (the supervisor's "<service>.code").
bool isDockerUnavailable(const PierwickError& error);

namespace ServiceProvisioner {
// Makes sure `folder` is a private folder of this user: created 0700 when missing, and
// otherwise a real folder (no link) owned by the real user with mode exactly 0700, or it throws
// PierwickError (ioError). A folder with other permissions is not repaired.
void ensureSocketFolder(const std::filesystem::path& folder);
}  // namespace ServiceProvisioner

}  // namespace pierwick
