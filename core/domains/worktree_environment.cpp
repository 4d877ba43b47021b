#include "core/domains/worktree_environment.h"

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/config/domain_naming.h"

namespace pierwick::WorktreeEnvironment {
namespace {

bool isVariableCharacter(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string variableName(std::string_view serviceName) {
  icu::UnicodeString upper = icu::UnicodeString::fromUTF8(
      icu::StringPiece(serviceName.data(), static_cast<int32_t>(serviceName.size())));
  // The root locale: the same name must give the same variable on every machine.
  upper.toUpper(icu::Locale::getRoot());
  std::string name;
  for (int32_t i = 0; i < upper.length(); i = upper.moveIndex32(i, 1)) {
    const UChar32 c = upper.char32At(i);
    name.push_back(isVariableCharacter(c) ? static_cast<char>(c) : '_');
  }
  return name;
}

std::vector<std::vector<std::string>> collisions(const AppConfig& config) {
  std::map<std::string, std::set<std::string>> byVariable;
  for (const ServiceConfig& service : config.services) {
    byVariable[variableName(service.name)].insert(service.name);
  }
  std::vector<std::vector<std::string>> groups;
  for (const auto& [variable, names] : byVariable) {
    if (names.size() > 1) {
      groups.emplace_back(names.begin(), names.end());
    }
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

std::optional<int> servicePort(const ServiceConfig& service) {
  if (const std::optional<int> port = DomainNaming::routePort(service)) {
    return port;
  }
  if (!service.ports.empty()) {
    return service.ports.front();
  }
  if (service.health) {
    if (const auto* tcp = std::get_if<TCPCheck>(&service.health->kind);
        tcp != nullptr && localPort(service.health->kind)) {
      return tcp->port;
    }
  }
  return std::nullopt;
}

std::map<std::string, Variables> make(const AppConfig& config, std::int64_t offset,
                                      const std::optional<std::string>& worktree) {
  std::set<std::string> colliding;
  for (const std::vector<std::string>& group : collisions(config)) {
    colliding.insert(group.begin(), group.end());
  }
  Variables shared{{"PIERWICK_PORT_OFFSET", std::to_string(offset)}};
  if (worktree) {
    shared["PIERWICK_WORKTREE"] = *worktree;
  }
  for (const ServiceConfig& service : config.services) {
    if (colliding.contains(service.name)) {
      continue;
    }
    const std::string name = variableName(service.name);
    if (const std::optional<int> port = servicePort(service)) {
      shared["PIERWICK_PORT_" + name] = std::to_string(*port);
    }
    for (const int port : service.knownPorts()) {
      shared["PIERWICK_PORT_" + name + "_" + std::to_string(port - offset)] = std::to_string(port);
    }
    if (const std::optional<int> port = DomainNaming::routePort(service)) {
      shared["PIERWICK_LOCAL_URL_" + name] = "http://localhost:" + std::to_string(*port);
    }
  }
  std::map<std::string, Variables> byService;
  for (const ServiceConfig& service : config.services) {
    Variables variables = shared;
    if (const std::optional<int> port = servicePort(service)) {
      variables["PORT"] = std::to_string(*port);
    }
    byService.insert_or_assign(service.name, std::move(variables));
  }
  return byService;
}

}  // namespace pierwick::WorktreeEnvironment
