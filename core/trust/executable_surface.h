// ExecutableSurface: the part of a configuration that makes the program run code (commands,
// working folders, environments, env files, shells, stop commands and signals, shell health
// checks), normalised. Its TrustFingerprint is what the user approves before any service starts;
// names, ports, dependencies, HTTP and TCP checks, restart rules and domains lie outside it, so
// editing them never asks for a new approval.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/config/config_loader.h"
#include "core/trust/fingerprint.h"
#include "core/trust/review_entry.h"

namespace pierwick {

struct ExecutableSurface {
  struct App {
    std::map<std::string, std::string> env;
    std::optional<std::string> envFile;
    ShellMode shell = ShellMode::interactiveLogin;
    bool operator==(const App&) const = default;
  };
  struct Service {
    std::string command;
    std::string cwd;                         // normalised
    std::map<std::string, std::string> env;  // the service's own; the app's stay in App
    std::optional<std::string> envFile;
    ShellMode shell = ShellMode::interactiveLogin;  // the service's own, else the app's
    std::optional<std::string> stopCommand;
    std::string stopSignal;  // "SIGTERM" and the like
    std::optional<std::string> healthShell;
    bool operator==(const Service&) const = default;
  };

  App app;
  std::map<std::string, Service> services;  // a later service of one name replaces an earlier

  static ExecutableSurface of(const AppConfig& config);
  // Of the configuration as its files give it, so moving ports never asks for approval.
  static ExecutableSurface of(const LoadedConfig& loaded);

  TrustFingerprint fingerprint() const;
  // App entries, then each service's by ascending name; optional fields only when set.
  std::vector<ReviewEntry> entries() const;
  bool operator==(const ExecutableSurface&) const = default;
};

// What changed from `earlier` (none: everything is new) to `current`.
std::vector<TrustChange> trustChangesBetween(const std::optional<ExecutableSurface>& earlier,
                                             const ExecutableSurface& current);

void to_json(json& value, const ExecutableSurface::App& app);
void from_json(const json& value, ExecutableSurface::App& app);
void to_json(json& value, const ExecutableSurface::Service& service);
void from_json(const json& value, ExecutableSurface::Service& service);
void to_json(json& value, const ExecutableSurface& surface);
void from_json(const json& value, ExecutableSurface& surface);

}  // namespace pierwick
