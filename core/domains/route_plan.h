// The outcome of domain planning as values: each host the local domains server answers (Route),
// each app's planned state with its issues and pending routing review, the stored claims, and
// the planner's inputs and result. The engine keeps the latest RoutePlan and publishes it; the
// domains server builds its host table from allRoutes().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/domains/domain_claim.h"
#include "core/domains/domain_claim_store.h"
#include "core/domains/domain_issue.h"
#include "core/domains/routing_diff.h"
#include "core/domains/routing_surface.h"

namespace pierwick {

struct Route {
  enum class Kind { service, app };

  std::string host;       // ends in ".test"
  std::string publicURL;  // "https://" and the host, with ":<port>" unless the port is 443
  Kind kind = Kind::service;
  AppID appID;
  std::string slug;     // the app's; a worktree copy's parent's
  std::string service;  // for an app route, the primary service
  std::int64_t upstreamPort = 0;
  bool preserveHost = false;
  std::optional<std::string> worktreeLabel;

  // The first service route of `service` in `routes`; app routes never match.
  static std::optional<std::string> serviceURL(std::string_view service,
                                               const std::vector<Route>& routes);
  static std::optional<std::string> appURL(const std::vector<Route>& routes);
  bool operator==(const Route&) const = default;
};

struct AppDomainState {
  std::optional<std::string> slug;  // none: the app got no domain
  std::vector<Route> routes;        // by host
  std::vector<DomainIssue> issues;  // in the order found
  std::optional<RoutingDiff> pendingReview;

  bool empty() const { return !slug && routes.empty() && issues.empty() && !pendingReview; }
  bool operator==(const AppDomainState&) const = default;
};

struct DomainClaimInfo {
  std::string slug;
  DomainClaim claim;
  std::optional<std::string> appName;  // none for a claim of an app that is gone
  bool operator==(const DomainClaimInfo&) const = default;
};

struct RoutePlan {
  std::map<AppID, AppDomainState> apps;             // only apps whose state is not empty
  std::vector<DomainClaimInfo> claims;              // by slug
  std::vector<std::string> unreadableClaims;        // sorted
  std::optional<std::string> unreadableClaimsCopy;  // while claims are frozen for it

  static const RoutePlan& empty();
  // Every app's routes in one list, by host.
  std::vector<Route> allRoutes() const;
  bool operator==(const RoutePlan&) const = default;
};

struct WorktreePlanInput {
  AppID parent;
  std::string label;
  bool operator==(const WorktreePlanInput&) const = default;
};

struct DomainPlanInput {
  AppID app;
  std::string name;
  std::string projectPath;
  std::optional<RoutingSurface> current;   // none: no configuration loaded
  std::optional<RoutingSurface> approved;  // none: routing never approved
  std::vector<std::string> invalidLabels;
  bool trusted = false;
  std::optional<WorktreePlanInput> worktree;  // a git worktree copy of another app
  bool operator==(const DomainPlanInput&) const = default;
};

struct DomainPlanResult {
  RoutePlan plan;
  DomainClaims newClaims;                   // to add or overwrite
  std::vector<std::string> releasedClaims;  // to remove, sorted
  bool operator==(const DomainPlanResult&) const = default;
};

// Whether planning may take, adopt and release claims.
struct ClaimsOpen {
  bool operator==(const ClaimsOpen&) const = default;
};
struct ClaimsFrozen {
  std::optional<DomainIssue> issue;  // told to every app that would need a new claim
  bool operator==(const ClaimsFrozen&) const = default;
};
using ClaimPolicy = std::variant<ClaimsOpen, ClaimsFrozen>;

std::string_view text(Route::Kind kind);

void to_json(json& value, const Route& route);
void from_json(const json& value, Route& route);
void to_json(json& value, const AppDomainState& state);
void from_json(const json& value, AppDomainState& state);
void to_json(json& value, const DomainClaimInfo& info);
void from_json(const json& value, DomainClaimInfo& info);
// "apps" is keyed by the apps' lower-case UUIDs.
void to_json(json& value, const RoutePlan& plan);
// Lenient: no "apps" is no apps (an unreadable one fails the plan); missing or unreadable
// "claims", "unreadableClaims" and "unreadableClaimsCopy" are empty or none.
void from_json(const json& value, RoutePlan& plan);

}  // namespace pierwick

template <>
struct std::hash<pierwick::Route> {
  std::size_t operator()(const pierwick::Route& route) const noexcept;
};
