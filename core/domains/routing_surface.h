// RoutingSurface: the part of a configuration that decides its local host names and where they
// lead (the domain it asks for, and each routable service's label, port and flags), and nothing
// else. A routing change takes effect only once the user approved the new surface; its
// RoutingFingerprint is what an approval in "routing.json" records. All pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/trust/fingerprint.h"

namespace pierwick {

struct RoutingSurface {
  struct Service {
    // Left without initialisers so that the surface stays default-constructible for JSON.
    std::string label;
    std::int64_t port;  // wide, so that a port written out of range is seen as such
    bool primary;       // the service that also answers on the app's bare host
    bool preserveHost;
    bool operator==(const Service&) const = default;
  };

  std::optional<std::string> slug;  // the configuration's `domain`, as written
  std::map<std::string, Service> services;

  // Only routable services with a valid label appear.
  static RoutingSurface of(const AppConfig& config);

  // Read back from a file: slug and labels valid, ports within 1-65535, at most one primary.
  bool isValid() const;
  // Every port moved by `offset`; a sum beyond the 64-bit range stays at its edge (and so is
  // not valid).
  RoutingSurface shifted(std::int64_t offset) const;

  bool operator==(const RoutingSurface&) const = default;
};

using RoutingFingerprint = Fingerprint<struct RoutingFingerprintTag>;

// SHA-256 of the surface's canonical JSON, lower-case hex.
RoutingFingerprint routingFingerprint(const RoutingSurface& surface);

void to_json(json& value, const RoutingSurface::Service& service);
// "label" and an integral "port" are required; a missing or non-Bool flag is false.
void from_json(const json& value, RoutingSurface::Service& service);
void to_json(json& value, const RoutingSurface& surface);
// "services" is required; a service entry that does not read is dropped, an unreadable "slug"
// is none.
void from_json(const json& value, RoutingSurface& surface);

}  // namespace pierwick
