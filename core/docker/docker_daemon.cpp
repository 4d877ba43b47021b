#include "core/docker/docker_daemon.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/platform/user_account.h"

namespace pierwick {
namespace DockerDaemon {
namespace {

constexpr std::string_view defaultSocket = "/var/run/docker.sock";
constexpr std::string_view unixPrefix = "unix://";

std::optional<std::string> valueOf(const std::map<std::string, std::string>& environment,
                                   const std::string& key) {
  const auto found = environment.find(key);
  return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<std::string> unixSocketOf(std::string_view host) {
  if (host.starts_with(unixPrefix) && host.size() > unixPrefix.size()) {
    return std::string(host.substr(unixPrefix.size()));
  }
  return std::nullopt;
}

std::optional<json> readJSON(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) {
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string homeFolder(const std::map<std::string, std::string>& environment) {
  if (std::optional<std::string> home = valueOf(environment, "HOME")) {
    return *home;
  }
  const std::optional<UserAccount> account = currentUserAccount();
  return account ? account->homeFolder : "";
}

}  // namespace

std::optional<std::string> socketPath(const std::map<std::string, std::string>& environment) {
  if (std::optional<std::string> host = valueOf(environment, "DOCKER_HOST");
      host && !host->empty()) {
    return unixSocketOf(*host);
  }
  const std::filesystem::path configFolder =
      valueOf(environment, "DOCKER_CONFIG")
          .value_or((std::filesystem::path(homeFolder(environment)) / ".docker").string());
  std::optional<std::string> context = valueOf(environment, "DOCKER_CONTEXT");
  if (!context || context->empty()) {
    context = currentContext(configFolder);
  }
  if (!context || *context == "default") {
    return std::string(defaultSocket);
  }
  const std::optional<std::string> host = contextHost(*context, configFolder);
  return host ? unixSocketOf(*host) : std::nullopt;
}

std::optional<std::string> currentContext(const std::filesystem::path& configFolder) {
  const std::optional<json> config = readJSON(configFolder / "config.json");
  if (!config || !config->is_object()) {
    return std::nullopt;
  }
  const auto found = config->find("currentContext");
  if (found == config->end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::string> contextHost(std::string_view context,
                                       const std::filesystem::path& configFolder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(configFolder / "contexts" / "meta", error);
  if (error) {
    return std::nullopt;
  }
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::optional<json> meta = readJSON(entry.path() / "meta.json");
    if (!meta || !meta->is_object()) {
      continue;
    }
    const auto name = meta->find("Name");
    if (name == meta->end() || !name->is_string() || name->get<std::string>() != context) {
      continue;
    }
    const auto endpoints = meta->find("Endpoints");
    if (endpoints == meta->end() || !endpoints->is_object()) {
      continue;
    }
    const auto docker = endpoints->find("docker");
    if (docker == endpoints->end() || !docker->is_object()) {
      continue;
    }
    const auto host = docker->find("Host");
    if (host == docker->end() || !host->is_string()) {
      return std::nullopt;
    }
    return host->get<std::string>();
  }
  return std::nullopt;
}

bool canConnect(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.size() >= sizeof(address.sun_path)) {
    return false;
  }
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // A blocking connect with a send time-out: a Unix socket whose backlog is full makes a
  // non-blocking connect fail at once with EAGAIN (and poll then reports the socket writable),
  // while a blocking one waits for room. A daemon too busy to take the connection within
  // connectLimit counts as not running.
  const timeval limit{.tv_sec = 0, .tv_usec = connectLimit.count() * 1000};
  const bool connected =
      ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 &&
      ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(descriptor);
  return connected;
}

bool runsDocker(std::string_view segment) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  constexpr std::string_view blanks = " \t\n\r\v\f";
  while ((position = segment.find_first_not_of(blanks, position)) != std::string_view::npos) {
    const std::size_t end = std::min(segment.find_first_of(blanks, position), segment.size());
    words.push_back(segment.substr(position, end - position));
    position = end;
  }
  for (const std::string_view word : words) {
    if (word.find('=') != std::string_view::npos || word == "exec" || word == "command" ||
        word == "env" || word == "sudo") {
      continue;
    }
    const std::string_view program = word.substr(word.rfind('/') + 1);
    return program == "docker" || program == "docker-compose";
  }
  return false;
}

bool isNeeded(std::string_view commandLine) {
  std::size_t start = 0;
  while (start <= commandLine.size()) {
    const std::size_t end =
        std::min(commandLine.find_first_of(";&|()\n", start), commandLine.size());
    const std::string_view segment = commandLine.substr(start, end - start);
    if (!segment.empty() && runsDocker(segment)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool isDockerBlockReason(std::string_view reason) {
  return reason == notRunningReason || reason == waitingReason;
}

}  // namespace DockerDaemon

bool isDockerUnavailable(const PierwickError& error) {
  const auto namesTheCode = [](const auto& entry) {
    return parseCode(entry.second) == PierwickError::Code::dockerUnavailable;
  };
  return error.code() == PierwickError::Code::dockerUnavailable ||
         std::ranges::any_of(error.details(), namesTheCode);
}

void ServiceProvisioner::ensureSocketFolder(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      throw PierwickError::posix("could not read the socket folder " + path, errno);
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The umask may have taken bits away. Only a folder made here is changed: what another
      // process put there meanwhile (perhaps a link) is checked below, never followed.
      if (::chmod(path.c_str(), 0700) != 0) {
        throw PierwickError::posix("could not set the socket folder's permissions " + path, errno);
      }
    } else if (errno != EEXIST) {
      throw PierwickError::posix("could not create the socket folder " + path, errno);
    }
    if (::lstat(path.c_str(), &status) != 0) {
      throw PierwickError::posix("could not read the socket folder " + path, errno);
    }
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 07777) != 0700) {
    throw PierwickError(PierwickError::Code::ioError,
                        fmt::format("The socket folder {} isn't a private folder of this user "
                                    "(it must be a real folder, not a link, owned by this user "
                                    "with mode 0700).",
                                    path),
                        {{std::string(detailKey::path), path}});
  }
}

}  // namespace pierwick
