// The checks that concern the services together, run once decoding has produced an AppConfig:
// dependencies name services, dependencies form no cycle (one issue for each of the first cycles
// that DependencyGraph::cycles finds, within its limits), at most one service is primary and it
// is reachable over HTTP, a custom domain port is one of the service's ports, and no two
// services are routed under one label. Issues are placed through the key locations that the
// service decoder recorded, else at the service's key, else at the top of the base file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick {

using KeyLocations = std::map<std::string, SourceLocation>;

std::vector<ConfigIssue> serviceGraphIssues(const AppConfig& config,
                                            const KeyLocations& keyLocations,
                                            const std::string& fileName);
std::vector<ConfigIssue> primaryAndDomainIssues(const AppConfig& config,
                                                const KeyLocations& keyLocations,
                                                const std::string& fileName, int line, int column);

}  // namespace pierwick
