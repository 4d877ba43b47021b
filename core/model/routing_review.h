// RoutingReview: a pending change of an app's local host names that awaits approval; approving
// sends its fingerprint back. Travels in process only.
#pragma once

#include "core/base/identifiers.h"
#include "core/domains/routing_diff.h"
#include "core/domains/routing_surface.h"

namespace pierwick {

struct RoutingReview {
  AppID app;
  RoutingDiff diff;
  RoutingFingerprint fingerprint;
  bool operator==(const RoutingReview&) const = default;
};

}  // namespace pierwick
