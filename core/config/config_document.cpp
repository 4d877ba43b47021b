#include "core/config/config_document.h"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/config/action_decoder.h"
#include "core/config/service_decoder.h"

namespace pierwick {

std::optional<AppConfig> decodeConfigRoot(const ConfigNode& root, DecodeContext& context) {
  const auto entries = decodeMapping(root, "", rootKeys(), context);
  if (!entries) {
    return std::nullopt;
  }
  AppConfig config;

  if (const auto version = lookupValue(*entries, "version")) {
    const auto number =
        decodeInteger(*version, "version", context, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
    if (number && *number != 1) {
      context.addIssue(version->location(), "version",
                       fmt::format("unsupported config version {} (expected 1)", *number));
    }
  }
  std::optional<std::string> name;
  if (const auto node = lookupValue(*entries, "name")) {
    name = decodeNonEmptyString(*node, "name", context);
  } else {
    context.addIssue(root.location(), "name", "missing required key 'name'");
  }
  if (const auto node = lookupValue(*entries, "description")) {
    config.description = decodeString(*node, "description", context);
  }
  if (const auto node = lookupValue(*entries, "env")) {
    config.env = decodeStringMap(*node, "env", context).value_or(config.env);
  }
  if (const auto node = lookupValue(*entries, "env_file")) {
    config.envFile = decodeNonEmptyString(*node, "env_file", context);
  }
  config.shell = context.defaultShell;
  if (const auto node = lookupValue(*entries, "shell")) {
    config.shell = decodeShellMode(*node, "shell", context).value_or(context.defaultShell);
  }
  if (const auto node = lookupValue(*entries, "domain")) {
    config.domain = decodeDomainLabel(*node, "domain", context);
  }

  const std::optional<ConfigNode> services = lookupValue(*entries, "services");
  if (!services) {
    context.addIssue(root.location(), "services", "missing required key 'services'");
  } else if (const ConfigMapping* mapping = services->mapping(); mapping == nullptr) {
    context.addIssue(services->location(), "services",
                     "'services' must be a mapping of service names to services");
  } else {
    bool anyService = false;
    for (const ConfigEntry& entry : mapping->entries) {
      if (isExtensionKey(entry.key)) {
        continue;
      }
      anyService = true;
      if (auto service = decodeService(entry, context)) {
        config.services.push_back(std::move(*service));
      }
    }
    if (!anyService) {
      context.addIssue(services->location(), "services",
                       "'services' must define at least one service");
    }
  }

  if (const auto node = lookupValue(*entries, "actions")) {
    std::set<std::string> serviceNames;
    for (const ServiceConfig& service : config.services) {
      serviceNames.insert(service.name);
    }
    DecodedActions actions = decodeActions(*node, serviceNames, context.defaultShell);
    config.actions = std::move(actions.actions);
    config.actionIssues = std::move(actions.issues);
  }

  if (!name) {
    return std::nullopt;
  }
  config.name = std::move(*name);
  config.version = 1;
  return config;
}

}  // namespace pierwick
