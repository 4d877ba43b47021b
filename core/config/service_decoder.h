// The readers of the services section: each entry becomes a ServiceConfig with its health
// check, restart and stop rules, domain, ports and dependencies, or located issues. A service
// with problems is still returned (its other issues and the graph checks need it) unless its
// value is not a mapping. While reading, the decoder records in the context where each service,
// dependency, primary flag and domain stands, for the graph checks.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/config/decode_context.h"

namespace pierwick {

std::optional<ServiceConfig> decodeService(const ConfigEntry& entry, DecodeContext& context);
std::optional<HealthCheckSpec> decodeHealth(const ConfigNode& node, const std::string& path,
                                            DecodeContext& context);
std::optional<HTTPExpectation> decodeHTTPExpectation(const ConfigNode& node,
                                                     const std::string& path,
                                                     DecodeContext& context);
std::optional<std::pair<std::string, int>> decodeTCPTarget(const ConfigNode& node,
                                                           const std::string& path,
                                                           DecodeContext& context);
std::optional<RestartSpec> decodeRestart(const ConfigNode& node, const std::string& path,
                                         DecodeContext& context);
std::optional<StopSpec> decodeStop(const ConfigNode& node, const std::string& path,
                                   DecodeContext& context);
std::optional<ServiceDomain> decodeServiceDomain(const ConfigNode& node, const std::string& path,
                                                 DecodeContext& context);

// Lowercase ASCII letters, digits, "-" and "_", starting with a letter or digit: the rule of
// service and action names.
bool isValidServiceName(std::string_view name);

}  // namespace pierwick
