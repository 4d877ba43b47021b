// ReviewEntry and TrustChange: what a user reviews before approving something that executes.
// Entries are (path, value) pairs spelled like the configuration's keys ("services.web.command");
// a change names one path with its earlier and current value. Values are carried in full, so
// changes are shown to the user and kept in the 0600 trust files, never logged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

using ReviewEntry = std::pair<std::string, std::string>;

struct TrustChange {
  std::string path;
  std::optional<std::string> old;      // absent when the field is new
  std::optional<std::string> current;  // absent when the field was removed

  // Changed and added fields in the current order, then removed fields in the earlier order.
  static std::vector<TrustChange> diff(const std::vector<ReviewEntry>& earlier,
                                       const std::vector<ReviewEntry>& current);
  bool operator==(const TrustChange&) const = default;
};

void to_json(json& value, const TrustChange& change);
void from_json(const json& value, TrustChange& change);

}  // namespace pierwick
