#include "core/config/config_diff.h"

#include <algorithm>
#include <optional>

#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

bool sameText(const std::string& a, const std::string& b) { return canonicallyEqual(a, b); }

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

bool sameEnvironment(const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b) {
  // Canonically equivalent keys may sort apart, so each entry of one is looked for in the other.
  const auto hasEntry = [](const std::map<std::string, std::string>& map, const auto& entry) {
    return std::ranges::any_of(map, [&entry](const auto& candidate) {
      return sameText(candidate.first, entry.first) && sameText(candidate.second, entry.second);
    });
  };
  return a.size() == b.size() &&
         std::ranges::all_of(a, [&](const auto& entry) { return hasEntry(b, entry); });
}

bool sameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(
      a, b, [](const std::string& x, const std::string& y) { return sameText(x, y); });
}

bool containsName(const std::vector<ServiceConfig>& services, const std::string& name) {
  return std::ranges::any_of(
      services, [&name](const ServiceConfig& service) { return sameText(service.name, name); });
}

const ServiceConfig* firstNamed(const std::vector<ServiceConfig>& services,
                                const std::string& name) {
  const auto found = std::ranges::find_if(
      services, [&name](const ServiceConfig& service) { return sameText(service.name, name); });
  return found == services.end() ? nullptr : &*found;
}

}  // namespace

ConfigDiff ConfigDiff::between(const AppConfig& old, const AppConfig& updated) {
  ConfigDiff diff;
  for (const ServiceConfig& service : updated.services) {
    if (!containsName(old.services, service.name)) {
      diff.addedServices.push_back(service.name);
    }
  }
  for (const ServiceConfig& service : old.services) {
    if (!containsName(updated.services, service.name)) {
      diff.removedServices.push_back(service.name);
    }
  }
  for (const ServiceConfig& service : updated.services) {
    const ServiceConfig* before = firstNamed(old.services, service.name);
    if (before == nullptr) {
      continue;
    }
    std::vector<std::string> keys = serviceChanges(*before, service);
    if (!keys.empty()) {
      diff.changedServices.emplace(service.name, std::move(keys));
    }
  }
  const auto note = [&diff](bool same, const char* key) {
    if (!same) {
      diff.changedAppFields.emplace_back(key);
    }
  };
  note(old.version == updated.version, "version");
  note(sameText(old.name, updated.name), "name");
  note(sameText(old.description, updated.description), "description");
  note(sameEnvironment(old.env, updated.env), "env");
  note(sameText(old.envFile, updated.envFile), "env_file");
  note(old.shell == updated.shell, "shell");
  note(sameText(old.domain, updated.domain), "domain");
  return diff;
}

std::vector<std::string> ConfigDiff::serviceChanges(const ServiceConfig& old,
                                                    const ServiceConfig& updated) {
  std::vector<std::string> keys;
  const auto note = [&keys](bool same, const char* key) {
    if (!same) {
      keys.emplace_back(key);
    }
  };
  note(sameText(old.command, updated.command), "command");
  note(sameText(old.cwd, updated.cwd), "cwd");
  note(sameEnvironment(old.env, updated.env), "env");
  note(sameText(old.envFile, updated.envFile), "env_file");
  note(old.shell == updated.shell, "shell");
  note(sameNames(old.dependsOn, updated.dependsOn), "depends_on");
  note(old.ports == updated.ports, "ports");
  note(old.health == updated.health, "health");
  note(old.restart == updated.restart, "restart");
  note(old.stop == updated.stop, "stop");
  note(old.readyAfter == updated.readyAfter, "ready_after");
  note(old.startTimeout == updated.startTimeout, "start_timeout");
  note(old.primary == updated.primary, "primary");
  note(old.domain == updated.domain, "domain");
  return keys;
}

bool ConfigDiff::empty() const {
  return addedServices.empty() && removedServices.empty() && changedServices.empty() &&
         changedAppFields.empty();
}

void to_json(json& value, const ConfigDiff& diff) {
  value = json{{"addedServices", diff.addedServices},
               {"removedServices", diff.removedServices},
               {"changedServices", diff.changedServices},
               {"changedAppFields", diff.changedAppFields}};
}

void from_json(const json& value, ConfigDiff& diff) {
  diff.addedServices = getRequired<std::vector<std::string>>(value, "addedServices");
  diff.removedServices = getRequired<std::vector<std::string>>(value, "removedServices");
  diff.changedServices =
      getRequired<std::map<std::string, std::vector<std::string>>>(value, "changedServices");
  diff.changedAppFields = getRequired<std::vector<std::string>>(value, "changedAppFields");
}

}  // namespace pierwick
