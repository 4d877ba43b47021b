#include "core/config/service_graph.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/ascii_case.h"
#include "core/config/dependency_graph.h"
#include "core/config/domain_naming.h"
#include "core/config/url_reference.h"

namespace pierwick {
namespace {

SourceLocation issueLocation(const KeyLocations& keyLocations, const std::string& path,
                             const std::string& service, const SourceLocation& fallback) {
  if (const auto found = keyLocations.find(path); found != keyLocations.end()) {
    return found->second;
  }
  if (const auto found = keyLocations.find("services." + service); found != keyLocations.end()) {
    return found->second;
  }
  return fallback;
}

// An http check of this machine over plain http: only then does the local proxy reach it.
bool hasLocalHTTPCheck(const ServiceConfig& service) {
  if (!service.health) {
    return false;
  }
  const auto* http = std::get_if<HTTPCheck>(&service.health->kind);
  if (http == nullptr) {
    return false;
  }
  const std::optional<URLReference> url = URLReference::parse(http->url);
  if (!url || !url->scheme || !url->host) {
    return false;
  }
  return asciiLowercased(*url->scheme) == "http" && isLocalHost(*url->host);
}

bool hasHTTPPort(const ServiceConfig& service) {
  if (std::holds_alternative<DomainDisabled>(service.domain)) {
    return false;
  }
  if (const auto* custom = std::get_if<DomainCustom>(&service.domain); custom && custom->port) {
    return true;
  }
  return hasLocalHTTPCheck(service);
}

}  // namespace

std::vector<ConfigIssue> serviceGraphIssues(const AppConfig& config,
                                            const KeyLocations& keyLocations,
                                            const std::string& fileName) {
  const SourceLocation fallback{fileName, 1, 1};
  std::vector<ConfigIssue> issues;

  // Looked up once per dependency: a scan of the services for each would make a file of many
  // services quadratic to check.
  std::unordered_set<std::string_view> names;
  for (const ServiceConfig& service : config.services) {
    names.insert(service.name);
  }
  for (const ServiceConfig& service : config.services) {
    const std::string listPath = "services." + service.name + ".depends_on";
    for (std::size_t i = 0; i < service.dependsOn.size(); ++i) {
      const std::string& dependency = service.dependsOn[i];
      if (!names.contains(dependency)) {
        issues.push_back(ConfigIssue{
            issueLocation(keyLocations, fmt::format("{}[{}]", listPath, i), service.name, fallback),
            listPath,
            fmt::format("service '{}' depends on unknown service '{}'", service.name, dependency)});
      }
    }
  }

  for (const std::vector<std::string>& cycle : DependencyGraph(config).cycles()) {
    const std::string& first = cycle.front();
    issues.push_back(
        ConfigIssue{issueLocation(keyLocations, "services." + first, first, fallback),
                    "services." + first + ".depends_on",
                    fmt::format("dependency cycle: {}", fmt::join(cycle, " \u2192 "))});
  }

  std::vector<ConfigIssue> rest = primaryAndDomainIssues(config, keyLocations, fileName, 1, 1);
  issues.insert(issues.end(), rest.begin(), rest.end());
  return issues;
}

std::vector<ConfigIssue> primaryAndDomainIssues(const AppConfig& config,
                                                const KeyLocations& keyLocations,
                                                const std::string& fileName, int line, int column) {
  const SourceLocation fallback{fileName, line, column};
  std::vector<ConfigIssue> issues;
  bool primarySeen = false;
  std::map<std::string, std::string> claims;  // label -> the service that claimed it

  for (const ServiceConfig& service : config.services) {
    const std::string base = "services." + service.name;
    if (service.primary) {
      const std::string path = base + ".primary";
      if (primarySeen) {
        issues.push_back(ConfigIssue{issueLocation(keyLocations, path, service.name, fallback),
                                     path, "only one service can be primary"});
      } else if (!hasHTTPPort(service)) {
        issues.push_back(ConfigIssue{
            issueLocation(keyLocations, path, service.name, fallback), path,
            fmt::format("primary service '{}' has no HTTP port (add an http health check or "
                        "domain.port)",
                        service.name)});
      }
      primarySeen = true;
    }

    if (std::holds_alternative<DomainDisabled>(service.domain)) {
      continue;
    }
    const auto* custom = std::get_if<DomainCustom>(&service.domain);
    std::optional<std::string> label;
    if (custom != nullptr && custom->port) {
      const std::vector<int> known = service.knownPorts();
      if (std::find(known.begin(), known.end(), *custom->port) == known.end()) {
        issues.push_back(ConfigIssue{
            issueLocation(keyLocations, base + ".domain", service.name, fallback),
            base + ".domain.port",
            fmt::format("domain.port {} is not one of the service's ports", *custom->port)});
      }
      label = custom->name.value_or(service.name);
    } else if (hasLocalHTTPCheck(service)) {
      label = custom != nullptr && custom->name ? *custom->name : service.name;
    }
    if (!label || !DomainNaming::isValidLabel(*label)) {
      continue;
    }
    if (const auto claimed = claims.find(*label); claimed != claims.end()) {
      const std::string path = base + ".domain";
      issues.push_back(ConfigIssue{issueLocation(keyLocations, path, service.name, fallback), path,
                                   fmt::format("domain label '{}' is already used by service '{}'",
                                               *label, claimed->second)});
    } else {
      claims.emplace(*label, service.name);
    }
  }
  return issues;
}

}  // namespace pierwick
