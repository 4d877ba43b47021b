#include "core/model/engine_snapshot.h"

#include "core/base/json.h"

namespace pierwick {

void to_json(json& value, const EngineSnapshot& snapshot) {
  value = json{{"revision", snapshot.revision},
               {"apps", snapshot.apps},
               {"metrics", snapshot.metrics},
               {"routePlan", snapshot.routePlan}};
}

void from_json(const json& value, EngineSnapshot& snapshot) {
  snapshot.revision = getRequired<std::uint64_t>(value, "revision");
  snapshot.apps = getRequired<std::vector<AppSnapshot>>(value, "apps");
  snapshot.metrics = getOptional<MetricsSnapshot>(value, "metrics").value_or(MetricsSnapshot{});
  snapshot.routePlan = getOptional<RoutePlan>(value, "routePlan").value_or(RoutePlan::empty());
}

}  // namespace pierwick
