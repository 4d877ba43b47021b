// ServiceInfo: the facts of one service that come from its configuration, published beside its
// live state in AppSnapshot.serviceInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/duration.h"
#include "core/base/json_fwd.h"
#include "core/config/app_config.h"

namespace pierwick {

struct ServiceInfo {
  std::optional<HealthCheckKind> health;  // none: no health check
  std::vector<std::int64_t> ports;        // the health check's port first, then the declared ones
  std::vector<std::string> dependsOn;
  std::string command;
  Duration startTimeout = Duration::seconds(120);

  static ServiceInfo of(const ServiceConfig& service);
  bool operator==(const ServiceInfo&) const = default;
};

// "ports" and "dependsOn" are required. A missing or null "health" or "command" reads as none or
// "", and a "startTimeout" that is missing or unreadable as 120 s.
void to_json(json& value, const ServiceInfo& info);
void from_json(const json& value, ServiceInfo& info);

}  // namespace pierwick
