#include "core/config/config_diff.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

bool sameText(const std::string& a, const std::string& b) { return canonicallyEqual(a, b); }

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

bool sameEnvironment(const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a == b) {
    return true;
  }
  // Canonically equivalent keys may sort apart, so each entry of one is looked for, in
  // canonical form, among the other's.
  std::set<std::pair<std::string, std::string>> canonicalEntries;
  for (const auto& [name, value] : b) {
    canonicalEntries.emplace(canonicalForm(name), canonicalForm(value));
  }
  return std::ranges::all_of(a, [&canonicalEntries](const auto& entry) {
    return canonicalEntries.contains({canonicalForm(entry.first), canonicalForm(entry.second)});
  });
}

bool sameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(
      a, b, [](const std::string& x, const std::string& y) { return sameText(x, y); });
}

// The first service of each name, by canonical form: a scan of the services for each name would
// make comparing two large configurations quadratic.
class ServicesByName {
public:
  explicit ServicesByName(const std::vector<ServiceConfig>& services) {
    for (const ServiceConfig& service : services) {
      first_.emplace(canonicalForm(service.name), &service);
    }
  }

  const ServiceConfig* find(const std::string& name) const {
    const auto found = first_.find(canonicalForm(name));
    return found == first_.end() ? nullptr : found->second;
  }

private:
  std::unordered_map<std::string, const ServiceConfig*> first_;
};

}  // namespace

ConfigDiff ConfigDiff::between(const AppConfig& old, const AppConfig& updated) {
  ConfigDiff diff;
  const ServicesByName oldServices(old.services);
  const ServicesByName updatedServices(updated.services);
  for (const ServiceConfig& service : updated.services) {
    if (oldServices.find(service.name) == nullptr) {
      diff.addedServices.push_back(service.name);
    }
  }
  for (const ServiceConfig& service : old.services) {
    if (updatedServices.find(service.name) == nullptr) {
      diff.removedServices.push_back(service.name);
    }
  }
  for (const ServiceConfig& service : updated.services) {
    const ServiceConfig* before = oldServices.find(service.name);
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
