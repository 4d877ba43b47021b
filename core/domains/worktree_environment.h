// WorktreeEnvironment: the variables every service of an app is started with so that it can find
// its own port and the other services' ports and local URLs, which move in a worktree copy:
// PIERWICK_PORT_OFFSET, PIERWICK_WORKTREE, PIERWICK_PORT_<VAR>, PIERWICK_PORT_<VAR>_<main port>,
// PIERWICK_LOCAL_URL_<VAR> and PORT. All pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick::WorktreeEnvironment {

using Variables = std::map<std::string, std::string>;

// Upper-cased by full Unicode rules ("straße" → "STRASSE"), then every character but A-Z and 0-9
// becomes one "_".
std::string variableName(std::string_view serviceName);
// Groups of two or more service names with one variable name: names sorted, groups by first name.
std::vector<std::vector<std::string>> collisions(const AppConfig& config);
// The route port, else the first declared port, else a tcp health check's port on this machine.
std::optional<int> servicePort(const ServiceConfig& service);
// Per service, its variables. `config` is the effective (already shifted) configuration; a
// service whose variable name collides gets none of its own, only the shared ones and PORT.
std::map<std::string, Variables> make(const AppConfig& config, std::int64_t offset,
                                      const std::optional<std::string>& worktree);

}  // namespace pierwick::WorktreeEnvironment
