// PortWarnings: the places where an app's configuration still works against the ports of the main
// checkout in a worktree copy (a PORT it sets itself, a URL to a main-checkout port, a port
// written into a health or stop command), and service names whose variables collide. The engine
// publishes them with the app each time it prepares a launch. All pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/domains/worktree_environment.h"

namespace pierwick {

struct PortWarning {
  std::optional<std::string> service;  // none: about the whole app
  std::string message;
  bool operator==(const PortWarning&) const = default;
};

void to_json(json& value, const PortWarning& warning);
void from_json(const json& value, PortWarning& warning);

namespace PortWarnings {

// `names` holds at least one name.
PortWarning collisionWarning(const std::vector<std::string>& names);
// The first "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>" in `text` (letter case
// ignored, one to five digits) whose port is one of `among`.
std::optional<int> firstLocalPort(std::string_view text, const std::set<int>& among);
// `provided`: WorktreeEnvironment::make's variables; `resolved`: each service's environment as it
// will start; `inherited`: what the app's processes start from before any configuration value.
std::vector<PortWarning> evaluate(
    const AppConfig& config, std::int64_t offset,
    const std::map<std::string, WorktreeEnvironment::Variables>& provided,
    const std::map<std::string, WorktreeEnvironment::Variables>& resolved,
    const WorktreeEnvironment::Variables& inherited);

}  // namespace PortWarnings

}  // namespace pierwick
