#include "core/config/app_config.h"

#include <unordered_set>

#include <fmt/format.h>

namespace pierwick {

std::string SourceLocation::description() const {
  return fmt::format("{}:{}:{}", file, line, column);
}

std::string ConfigIssue::description() const {
  return fmt::format("{}: {}", location.description(), message);
}

std::vector<int> ServiceConfig::knownPorts() const {
  std::vector<int> all = ports;
  if (health) {
    if (const std::optional<int> port = localPort(health->kind)) {
      all.push_back(*port);
    }
  }
  // A downloaded file may list a port hundreds of thousands of times: no scan per port.
  std::vector<int> unique;
  std::unordered_set<int> seen;
  for (const int port : all) {
    if (seen.insert(port).second) {
      unique.push_back(port);
    }
  }
  return unique;
}

const ServiceConfig* AppConfig::service(std::string_view wanted) const {
  for (const ServiceConfig& candidate : services) {
    if (candidate.name == wanted) {
      return &candidate;
    }
  }
  return nullptr;
}

void to_json(json& value, const SourceLocation& location) {
  value = {{"file", location.file}, {"line", location.line}, {"column", location.column}};
}

void from_json(const json& value, SourceLocation& location) {
  location.file = getRequired<std::string>(value, "file");
  location.line = getRequired<int>(value, "line");
  location.column = getRequired<int>(value, "column");
}

void to_json(json& value, const ConfigIssue& issue) {
  value = {{"location", issue.location}, {"path", issue.path}, {"message", issue.message}};
}

void from_json(const json& value, ConfigIssue& issue) {
  issue.location = getRequired<SourceLocation>(value, "location");
  issue.path = getRequired<std::string>(value, "path");
  issue.message = getRequired<std::string>(value, "message");
}

void to_json(json& value, const ServiceConfig& service) {
  value = {{"name", service.name},
           {"command", service.command},
           {"cwd", service.cwd},
           {"env", service.env},
           {"dependsOn", service.dependsOn},
           {"ports", service.ports},
           {"restart", service.restart},
           {"stop", service.stop},
           {"readyAfter", service.readyAfter},
           {"startTimeout", service.startTimeout},
           {"primary", service.primary},
           {"domain", service.domain}};
  putOptional(value, "envFile", service.envFile);
  putOptional(value, "shell", service.shell);
  putOptional(value, "health", service.health);
}

void from_json(const json& value, ServiceConfig& service) {
  service.name = getRequired<std::string>(value, "name");
  service.command = getRequired<std::string>(value, "command");
  service.cwd = getRequired<std::string>(value, "cwd");
  service.env = getRequired<std::map<std::string, std::string>>(value, "env");
  service.envFile = getOptional<std::string>(value, "envFile");
  service.shell = getOptional<ShellMode>(value, "shell");
  service.dependsOn = getRequired<std::vector<std::string>>(value, "dependsOn");
  service.ports = getRequired<std::vector<int>>(value, "ports");
  service.health = getOptional<HealthCheckSpec>(value, "health");
  service.restart = getRequired<RestartSpec>(value, "restart");
  service.stop = getRequired<StopSpec>(value, "stop");
  service.readyAfter = getRequired<Duration>(value, "readyAfter");
  service.startTimeout = getRequired<Duration>(value, "startTimeout");
  service.primary = getRequired<bool>(value, "primary");
  service.domain = getRequired<ServiceDomain>(value, "domain");
}

void to_json(json& value, const AppConfig& config) {
  value = {{"version", config.version},
           {"name", config.name},
           {"env", config.env},
           {"shell", config.shell},
           {"services", config.services},
           {"actions", config.actions},
           {"actionIssues", config.actionIssues}};
  putOptional(value, "description", config.description);
  putOptional(value, "envFile", config.envFile);
  putOptional(value, "domain", config.domain);
}

void from_json(const json& value, AppConfig& config) {
  config.version = getRequired<int>(value, "version");
  config.name = getRequired<std::string>(value, "name");
  config.description = getOptional<std::string>(value, "description");
  config.env = getRequired<std::map<std::string, std::string>>(value, "env");
  config.envFile = getOptional<std::string>(value, "envFile");
  config.shell = getRequired<ShellMode>(value, "shell");
  config.domain = getOptional<std::string>(value, "domain");
  config.services = getRequired<std::vector<ServiceConfig>>(value, "services");
  config.actions = getRequired<std::vector<ActionConfig>>(value, "actions");
  config.actionIssues = getRequired<std::vector<ConfigIssue>>(value, "actionIssues");
}

}  // namespace pierwick

std::size_t std::hash<pierwick::SourceLocation>::operator()(
    const pierwick::SourceLocation& location) const noexcept {
  std::size_t seed = std::hash<std::string>{}(location.file);
  for (const int part : {location.line, location.column}) {
    seed ^= std::hash<int>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
