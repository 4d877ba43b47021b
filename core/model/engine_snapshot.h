// EngineSnapshot: the full state a subscriber starts from, or re-reads after a resync. Every
// event delivered after it has a `seq` greater than its `revision`.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/domains/route_plan.h"
#include "core/metrics/metrics_records.h"
#include "core/model/app_snapshot.h"

namespace pierwick {

struct EngineSnapshot {
  std::uint64_t revision = 0;     // the seq of the last event emitted before it
  std::vector<AppSnapshot> apps;  // in the engine's app order
  MetricsSnapshot metrics;
  RoutePlan routePlan;
  bool operator==(const EngineSnapshot&) const = default;
};

// "revision" and "apps" are required; a missing or null "metrics" or "routePlan" reads as empty.
void to_json(json& value, const EngineSnapshot& snapshot);
void from_json(const json& value, EngineSnapshot& snapshot);

}  // namespace pierwick
