#include "core/domains/worktree_ports.h"

#include <algorithm>

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/base/sha256.h"
#include "core/config/url_reference.h"

namespace pierwick::WorktreePorts {
namespace {

// `port + offset` when it stays a usable port.
std::optional<std::int64_t> movedPort(std::int64_t port, std::int64_t offset) {
  std::int64_t moved = 0;
  if (__builtin_add_overflow(port, offset, &moved) || moved < 1 || moved > maxPort) {
    return std::nullopt;
  }
  return moved;
}

// Where the port goes in a URL with an authority: the end of its host, and the end of the
// authority (whatever port text stood between them is replaced).
struct PortPlace {
  std::size_t hostEnd;
  std::size_t authorityEnd;
};

std::optional<PortPlace> portPlace(std::string_view url, const URLReference& parts) {
  const std::size_t start = parts.scheme ? parts.scheme->size() + 1 : 0;
  if (url.substr(start, 2) != "//") {
    return std::nullopt;
  }
  const std::size_t authorityStart = start + 2;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
  std::size_t hostEnd = 0;
  if (authority.substr(hostStart).starts_with('[')) {
    hostEnd = authority.find(']', hostStart) + 1;
  } else {
    hostEnd = std::min(authority.find(':', hostStart), authority.size());
  }
  return PortPlace{authorityStart + hostEnd, authorityEnd};
}

// The shifted URL; nothing for a URL that is not on this machine; Overflow for a port that
// would leave the range.
std::expected<std::optional<std::string>, Overflow> shiftedURL(std::string_view url,
                                                               std::int64_t offset) {
  const std::optional<URLReference> parts = URLReference::parse(url);
  if (!parts || !parts->host || !isLocalHost(*parts->host)) {
    return std::nullopt;
  }
  const std::optional<PortPlace> place = portPlace(url, *parts);
  if (!place) {
    return std::nullopt;
  }
  const bool https = parts->scheme && asciiLowercased(*parts->scheme) == "https";
  const std::int64_t port = parts->port.value_or(https ? 443 : 80);
  const std::optional<std::int64_t> moved = movedPort(port, offset);
  if (!moved) {
    return std::unexpected(Overflow{port, offset});
  }
  std::string shifted(url.substr(0, place->hostEnd));
  shifted += ':';
  shifted += std::to_string(*moved);
  shifted += url.substr(place->authorityEnd);
  return shifted;
}

// Moves `port` in place, or gives the overflow.
std::optional<Overflow> move(int& port, std::int64_t offset) {
  const std::optional<std::int64_t> moved = movedPort(port, offset);
  if (!moved) {
    return Overflow{port, offset};
  }
  port = static_cast<int>(*moved);
  return std::nullopt;
}

std::optional<Overflow> shiftService(ServiceConfig& service, std::int64_t offset) {
  for (int& port : service.ports) {
    if (std::optional<Overflow> overflow = move(port, offset)) {
      return overflow;
    }
  }
  if (service.health) {
    if (auto* http = std::get_if<HTTPCheck>(&service.health->kind)) {
      auto url = shiftedURL(http->url, offset);
      if (!url) {
        return url.error();
      }
      if (*url) {
        http->url = std::move(**url);
      }
    } else if (auto* tcp = std::get_if<TCPCheck>(&service.health->kind);
               tcp != nullptr && isLocalHost(tcp->host)) {
      if (std::optional<Overflow> overflow = move(tcp->port, offset)) {
        return overflow;
      }
    }
  }
  if (auto* custom = std::get_if<DomainCustom>(&service.domain); custom && custom->port) {
    return move(*custom->port, offset);
  }
  return std::nullopt;
}

std::int64_t lowestShared(const Ports& a, const Ports& b) {
  for (const std::int64_t port : a) {
    if (b.contains(port)) {
      return port;
    }
  }
  return -1;
}

}  // namespace

int normalizedStep(std::optional<int> stored) {
  return stored && *stored >= minStep && *stored <= maxStep ? *stored : defaultStep;
}

Ports declaredPorts(const AppConfig& config) {
  Ports ports;
  for (const ServiceConfig& service : config.services) {
    for (const int port : service.knownPorts()) {
      ports.insert(port);
    }
  }
  return ports;
}

Ports shiftedPorts(const Ports& ports, std::int64_t offset) {
  Ports shifted;
  for (const std::int64_t port : ports) {
    shifted.insert(port + offset);
  }
  return shifted;
}

std::string shiftURL(std::string_view url, std::int64_t offset) {
  const auto shifted = shiftedURL(url, offset);
  return shifted && *shifted ? **shifted : std::string(url);
}

std::expected<AppConfig, Overflow> shiftConfig(const AppConfig& config, std::int64_t offset) {
  if (offset == 0) {
    return config;
  }
  AppConfig shifted = config;
  for (ServiceConfig& service : shifted.services) {
    if (std::optional<Overflow> overflow = shiftService(service, offset)) {
      return std::unexpected(*overflow);
    }
  }
  return shifted;
}

std::expected<LoadedConfig, Overflow> shiftLoadedConfig(const LoadedConfig& loaded,
                                                        std::int64_t offset) {
  std::expected<AppConfig, Overflow> config = shiftConfig(loaded.sourceConfig, offset);
  if (!config) {
    return std::unexpected(config.error());
  }
  std::string revisionHash = sha256Hex(canonicalJSON(json(*config)));
  return LoadedConfig{
      .config = std::move(*config),
      .revisionHash = std::move(revisionHash),
      .files = loaded.files,
      .portOffset = static_cast<int>(offset),
      .sourceConfig = loaded.sourceConfig,
  };
}

std::optional<SlotProblem> slotProblem(int slot, int step, const Ports& ports,
                                       const Ports& parentPorts,
                                       const std::vector<Sibling>& siblings) {
  const std::int64_t offset = std::int64_t{slot} * step;
  for (const std::int64_t port : ports) {
    if (!movedPort(port, offset)) {
      return Overflow{port, offset};
    }
  }
  const Ports shifted = shiftedPorts(ports, offset);
  if (const std::int64_t port = lowestShared(shifted, parentPorts); port >= 0) {
    return ParentPort{port};
  }
  std::vector<const Sibling*> bySlot;
  for (const Sibling& sibling : siblings) {
    if (sibling.slot != slot) {
      bySlot.push_back(&sibling);
    }
  }
  std::stable_sort(bySlot.begin(), bySlot.end(),
                   [](const Sibling* a, const Sibling* b) { return a->slot < b->slot; });
  for (const Sibling* sibling : bySlot) {
    if (const std::int64_t port = lowestShared(shifted, sibling->ports); port >= 0) {
      return SiblingPort{port, sibling->slot};
    }
  }
  return std::nullopt;
}

std::optional<int> freeSlot(int step, const Ports& ports, const Ports& parentPorts,
                            const std::vector<Sibling>& siblings) {
  std::set<int> taken;
  for (const Sibling& sibling : siblings) {
    taken.insert(sibling.slot);
  }
  for (int slot = 1; slot <= maxSlot; ++slot) {
    if (!taken.contains(slot) && !slotProblem(slot, step, ports, parentPorts, siblings)) {
      return slot;
    }
  }
  return std::nullopt;
}

}  // namespace pierwick::WorktreePorts
