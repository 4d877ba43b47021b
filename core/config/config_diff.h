// ConfigDiff: what changed between two configurations of one app, by name only: services added
// and removed, the configuration keys changed in each service both have, and the app-level keys
// changed. It names keys as the file writes them ("env_file", "depends_on"), never values, so it
// can be shown in a review and carried in events without leaking what the configuration holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/config/app_config.h"

namespace pierwick {

struct ConfigDiff {
  std::vector<std::string> addedServices;    // in the new configuration's order
  std::vector<std::string> removedServices;  // in the old configuration's order
  std::map<std::string, std::vector<std::string>> changedServices;  // never an empty list
  std::vector<std::string> changedAppFields;

  // A renamed service is one removed and one added name; actions are not compared.
  static ConfigDiff between(const AppConfig& old, const AppConfig& updated);
  // The keys of one service whose values differ, in the file's order of those keys.
  static std::vector<std::string> serviceChanges(const ServiceConfig& old,
                                                 const ServiceConfig& updated);

  bool empty() const;
  bool operator==(const ConfigDiff&) const = default;
};

void to_json(json& value, const ConfigDiff& diff);
void from_json(const json& value, ConfigDiff& diff);

}  // namespace pierwick
