#include "core/process/port_scanner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/platform/process_table.h"

namespace pierwick {
namespace {

std::string_view familyName(Listener::Family family) {
  switch (family) {
    case Listener::Family::ipv4:
      return "ipv4";
    case Listener::Family::ipv6:
      return "ipv6";
    case Listener::Family::dual:
      return "dual";
  }
  return "ipv4";
}

bool connectsWithin(const sockaddr* address, socklen_t length, int family,
                    std::chrono::milliseconds limit) {
  const int descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    return false;
  }
  bool connected = ::connect(descriptor, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd ready{descriptor, POLLOUT, 0};
    const int milliseconds = std::max<int>(1, static_cast<int>(limit.count()));
    int pending = -1;
    socklen_t size = sizeof(pending);
    connected = ::poll(&ready, 1, milliseconds) == 1 &&
                ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 &&
                pending == 0;
  }
  ::close(descriptor);
  return connected;
}

}  // namespace

void to_json(json& value, const Listener& listener) {
  value = json{{"pid", listener.pid},
               {"port", listener.port},
               {"address", listener.address},
               {"family", familyName(listener.family)}};
}

void from_json(const json& value, Listener& listener) {
  listener.pid = getRequired<std::int32_t>(value, "pid");
  listener.port = getRequired<int>(value, "port");
  listener.address = getRequired<std::string>(value, "address");
  const auto family = getRequired<std::string>(value, "family");
  if (family == "ipv4") {
    listener.family = Listener::Family::ipv4;
  } else if (family == "ipv6") {
    listener.family = Listener::Family::ipv6;
  } else if (family == "dual") {
    listener.family = Listener::Family::dual;
  } else {
    throw DecodeError("unknown listener family \"" + family + "\"");
  }
}

void to_json(json& value, const PortConflict& conflict) {
  value = json{{"service", conflict.service}, {"port", conflict.port}};
  putOptional(value, "holder", conflict.holder);
  value["message"] = conflict.message;
}

void from_json(const json& value, PortConflict& conflict) {
  conflict.service = getRequired<std::string>(value, "service");
  conflict.port = getRequired<int>(value, "port");
  conflict.holder = getOptional<ProcessRef>(value, "holder");
  conflict.message = getRequired<std::string>(value, "message");
}

const std::set<std::string, std::less<>>& PortConflict::containerProcessNames() {
  // The desktop runtimes' forwarders, and Docker's own on Linux (rootful and rootless).
  static const std::set<std::string, std::less<>> names{
      "com.docker.backend", "com.docker.vpnkit", "vpnkit-bridge", "OrbStack",
      "OrbStack Helper",    "docker-proxy",      "rootlesskit"};
  return names;
}

PierwickError PortConflict::toError(const std::vector<PortConflict>& conflicts) {
  std::string text = "[]";
  try {
    text = json(conflicts).dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    // Messages still reach the user; only the list is lost.
  }
  std::string message;
  for (const PortConflict& conflict : conflicts) {
    if (!message.empty()) {
      message += "\n";
    }
    message += conflict.message;
  }
  return PierwickError(PierwickError::Code::portConflict, message,
                       {{std::string(detailKey::portConflicts), text}});
}

std::vector<PortConflict> PortConflict::fromError(const PierwickError& error) {
  if (error.code() != PierwickError::Code::portConflict) {
    return {};
  }
  const auto found = error.details().find(detailKey::portConflicts);
  if (found == error.details().end()) {
    return {};
  }
  try {
    return json::parse(found->second).get<std::vector<PortConflict>>();
  } catch (const std::exception&) {
    return {};
  }
}

namespace PortScanner {

std::vector<std::int32_t> allProcessIDs() { return pierwick::allProcessIDs(); }

std::vector<Listener> listeners(const std::vector<std::int32_t>& pids) {
  std::vector<std::int32_t> ordered = pids;
  std::ranges::sort(ordered);
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  const std::unordered_map<std::uint64_t, ListeningSocket> sockets = listeningTCPSockets();
  std::vector<Listener> result;
  std::unordered_set<std::string> keys;
  for (const std::int32_t pid : ordered) {
    if (pid <= 0) {
      continue;
    }
    std::vector<Listener> own;
    for (const std::uint64_t inode : socketInodesOf(pid)) {
      const auto found = sockets.find(inode);
      if (found == sockets.end()) {
        continue;
      }
      const Listener listener{pid, found->second.port, found->second.address, found->second.family};
      if (std::ranges::find(own, listener) == own.end()) {
        own.push_back(listener);
      }
    }
    for (Listener& listener : own) {
      // The family is not part of the key: 0.0.0.0 and [::] on one port count once.
      if (keys.insert(fmt::format("{}|{}", listener.port, listener.address)).second) {
        result.push_back(std::move(listener));
      }
    }
  }
  return result;
}

bool acceptsConnections(int port, std::chrono::milliseconds limit) {
  if (port < 1 || port > 65535) {
    return false;
  }
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connectsWithin(reinterpret_cast<sockaddr*>(&v4), sizeof(v4), AF_INET, limit)) {
    return true;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  v6.sin6_addr = in6addr_loopback;
  return connectsWithin(reinterpret_cast<sockaddr*>(&v6), sizeof(v6), AF_INET6, limit);
}

std::vector<PortConflict> conflicts(const std::vector<DeclaredPort>& declared,
                                    const std::set<std::int32_t>& ownPIDs,
                                    const std::vector<Listener>& listeners) {
  std::vector<PortConflict> found;
  for (const auto& [service, port] : declared) {
    bool anyListener = false;
    const Listener* holder = nullptr;
    for (const Listener& listener : listeners) {
      if (listener.port != port) {
        continue;
      }
      anyListener = true;
      if (!ownPIDs.contains(listener.pid)) {
        holder = &listener;
        break;
      }
    }
    if (holder != nullptr) {
      const std::string name =
          liveProcessName(holder->pid).value_or(fmt::format("pid {}", holder->pid));
      std::string hint;
      if (PortConflict::containerProcessNames().contains(name)) {
        hint = ", possibly a container from an earlier run or another project";
      } else if (name == "ssh") {
        hint = ", probably a port forward (e.g. colima)";
      }
      found.push_back(PortConflict{service, port, ProcessRef{holder->pid, name},
                                   fmt::format("Port {} ({}) is in use by {} (pid {}){}.", port,
                                               service, name, holder->pid, hint)});
    } else if (!anyListener && acceptsConnections(port, std::chrono::milliseconds(250))) {
      found.push_back(
          PortConflict{service, port, std::nullopt,
                       fmt::format("Port {} ({}) is in use by another process.", port, service)});
    }
  }
  return found;
}

}  // namespace PortScanner
}  // namespace pierwick
