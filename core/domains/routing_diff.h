// RoutingDiff: what approving an app's current routing surface would change, host by host, in
// the short texts the review shows ("web :3000", "web :3000 · preserves Host"). All pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/domains/routing_surface.h"

namespace pierwick {

struct RoutingDiff {
  struct Change {
    std::string host;
    std::optional<std::string> before;  // none: the host is new
    std::optional<std::string> after;   // none: the host goes away
    bool operator==(const Change&) const = default;
  };

  std::vector<Change> changes;  // ascending by host
  bool isInitial = false;       // nothing was approved before

  // (host, text) of every service under `slug`, and of the primary service on the bare host,
  // sorted by host.
  static std::vector<std::pair<std::string, std::string>> hostLines(
      std::string_view slug, const std::map<std::string, RoutingSurface::Service>& services);

  // Each side under the slug given for it (for a worktree, its label and the parent's slug).
  static RoutingDiff between(const std::optional<RoutingSurface>& approved,
                             const RoutingSurface& current, std::string_view approvedSlug,
                             std::string_view currentSlug);
  // Each side under its own slug when it names one, else under `slug`.
  static RoutingDiff of(const std::optional<RoutingSurface>& approved,
                        const RoutingSurface& current, std::string_view slug);

  bool operator==(const RoutingDiff&) const = default;
};

void to_json(json& value, const RoutingDiff::Change& change);
void from_json(const json& value, RoutingDiff::Change& change);
void to_json(json& value, const RoutingDiff& diff);
// "changes" is required; a missing or non-Bool "isInitial" is false.
void from_json(const json& value, RoutingDiff& diff);

}  // namespace pierwick
