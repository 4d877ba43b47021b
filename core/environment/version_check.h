// VersionCheck: one tool requirement judged against what the login shell found in its folder
// and what version managers have installed, into one report row with status, title and hint.
// Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/service_rules.h"
#include "core/environment/environment_report.h"
#include "core/environment/installed_versions.h"
#include "core/environment/requirement_scanner.h"
#include "core/environment/tool_probe_script.h"

namespace pierwick::VersionCheck {

HealthRow row(const ToolRequirement& requirement, const std::string& folder, ShellMode mode,
              const ToolProbeOutcome& outcome, const std::vector<InstalledVersion>& installed,
              const std::vector<VersionManager>& managers);

// What the user can do when the shell does not give the project the version it wants.
std::optional<std::string> hint(EnvTool tool, const ToolRequirement& requirement,
                                const std::optional<ToolProbeResult>& result,
                                const std::vector<InstalledVersion>& matching,
                                const std::vector<VersionManager>& managers);
std::optional<std::string> installCommand(VersionManager manager, EnvTool tool,
                                          const std::string& version);
std::string activationHint(VersionManager manager, EnvTool tool, const ToolVersion& version);

}  // namespace pierwick::VersionCheck
