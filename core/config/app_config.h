// A project's configuration as one value (AppConfig with its ServiceConfigs and actions), and
// ConfigIssue, a problem found while reading it, placed in the file by a SourceLocation. These
// are plain values: the engine, supervisor, domain planner and views all read copies.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/duration.h"
#include "core/base/json_fwd.h"
#include "core/config/action_config.h"
#include "core/config/service_rules.h"

namespace pierwick {

// Line and column count from 1.
struct SourceLocation {
  std::string file;
  int line = 1;
  int column = 1;

  // "pierwick.yaml:3:5"
  std::string description() const;
  auto operator<=>(const SourceLocation&) const = default;
};

struct ConfigIssue {
  SourceLocation location;
  std::string path;  // dotted key path, such as services.web.health.http; empty for the document
  std::string message;

  // "pierwick.yaml:3:5: <message>": the path is not part of it.
  std::string description() const;
  bool operator==(const ConfigIssue&) const = default;
};

struct ServiceConfig {
  ServiceConfig() = default;
  ServiceConfig(std::string serviceName, std::string commandLine)
      : name(std::move(serviceName)), command(std::move(commandLine)) {}

  std::string name;
  std::string command;
  std::string cwd = ".";
  std::map<std::string, std::string> env;
  std::optional<std::string> envFile;
  std::optional<ShellMode> shell;  // absent: the app's shell
  std::vector<std::string> dependsOn;
  std::vector<int> ports;
  std::optional<HealthCheckSpec> health;
  RestartSpec restart;
  StopSpec stop;
  Duration readyAfter = Duration::seconds(2);
  Duration startTimeout = Duration::seconds(120);
  bool primary = false;
  ServiceDomain domain = DomainAutomatic{};

  // The declared ports, then the local port of the health check, each once, first place kept.
  std::vector<int> knownPorts() const;
  bool operator==(const ServiceConfig&) const = default;
};

struct AppConfig {
  AppConfig() = default;
  AppConfig(std::string appName, std::vector<ServiceConfig> appServices)
      : name(std::move(appName)), services(std::move(appServices)) {}

  int version = 1;
  std::string name;
  std::optional<std::string> description;
  std::map<std::string, std::string> env;
  std::optional<std::string> envFile;
  ShellMode shell = ShellMode::interactiveLogin;
  std::optional<std::string> domain;
  std::vector<ServiceConfig> services;
  std::vector<ActionConfig> actions;
  // Problems of the actions section: reported, but they never make the configuration unusable.
  std::vector<ConfigIssue> actionIssues;

  // The first service of that name, in list order.
  const ServiceConfig* service(std::string_view name) const;
  bool operator==(const AppConfig&) const = default;
};

void to_json(json& value, const SourceLocation& location);
void from_json(const json& value, SourceLocation& location);
void to_json(json& value, const ConfigIssue& issue);
void from_json(const json& value, ConfigIssue& issue);
void to_json(json& value, const ServiceConfig& service);
void from_json(const json& value, ServiceConfig& service);
void to_json(json& value, const AppConfig& config);
void from_json(const json& value, AppConfig& config);

}  // namespace pierwick

template <>
struct std::hash<pierwick::SourceLocation> {
  std::size_t operator()(const pierwick::SourceLocation& location) const noexcept;
};
