#include "core/model/service_info.h"

#include "core/base/json.h"

namespace pierwick {

ServiceInfo ServiceInfo::of(const ServiceConfig& service) {
  ServiceInfo info;
  if (service.health) {
    info.health = service.health->kind;
  }
  const std::vector<int> ports = service.knownPorts();
  info.ports.assign(ports.begin(), ports.end());
  info.dependsOn = service.dependsOn;
  info.command = service.command;
  info.startTimeout = service.startTimeout;
  return info;
}

void to_json(json& value, const ServiceInfo& info) {
  value = json{{"ports", info.ports},
               {"dependsOn", info.dependsOn},
               {"command", info.command},
               {"startTimeout", info.startTimeout}};
  putOptional(value, "health", info.health);
}

void from_json(const json& value, ServiceInfo& info) {
  info.health = getOptional<HealthCheckKind>(value, "health");
  info.ports = getRequired<std::vector<std::int64_t>>(value, "ports");
  info.dependsOn = getRequired<std::vector<std::string>>(value, "dependsOn");
  info.command = getOptional<std::string>(value, "command").value_or("");
  info.startTimeout = ServiceInfo{}.startTimeout;
  try {
    info.startTimeout = getOptional<Duration>(value, "startTimeout").value_or(info.startTimeout);
  } catch (const std::exception&) {
    // A timeout this version cannot read is no reason to lose the service's other facts.
  }
}

}  // namespace pierwick
