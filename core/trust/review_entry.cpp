#include "core/trust/review_entry.h"

#include "core/base/json.h"

#include <map>

namespace pierwick {

std::vector<TrustChange> TrustChange::diff(const std::vector<ReviewEntry>& earlier,
                                           const std::vector<ReviewEntry>& current) {
  const std::map<std::string, std::string> earlierValues(earlier.begin(), earlier.end());
  const std::map<std::string, std::string> currentValues(current.begin(), current.end());
  std::vector<TrustChange> changes;
  for (const auto& [path, value] : current) {
    const auto before = earlierValues.find(path);
    if (before != earlierValues.end() && before->second == value) {
      continue;
    }
    changes.push_back(
        {path,
         before == earlierValues.end() ? std::nullopt : std::optional<std::string>(before->second),
         value});
  }
  for (const auto& [path, value] : earlier) {
    if (!currentValues.contains(path)) {
      changes.push_back({path, value, std::nullopt});
    }
  }
  return changes;
}

void to_json(json& value, const TrustChange& change) {
  value = json{{"path", change.path}};
  putOptional(value, "old", change.old);
  putOptional(value, "new", change.current);
}

void from_json(const json& value, TrustChange& change) {
  change.path = getRequired<std::string>(value, "path");
  change.old = getOptional<std::string>(value, "old");
  change.current = getOptional<std::string>(value, "new");
}

}  // namespace pierwick
