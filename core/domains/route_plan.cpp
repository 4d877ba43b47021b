#include "core/domains/route_plan.h"

#include <algorithm>

#include "core/base/json.h"

namespace pierwick {
namespace {

template <class T>
T valueOrEmpty(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    return T{};
  }
  try {
    return found->get<T>();
  } catch (const std::exception&) {
    // A published plan's side lists are not worth failing it for.
    return T{};
  }
}

}  // namespace

std::optional<std::string> Route::serviceURL(std::string_view service,
                                             const std::vector<Route>& routes) {
  const auto found = std::find_if(routes.begin(), routes.end(), [&](const Route& route) {
    return route.kind == Kind::service && route.service == service;
  });
  return found == routes.end() ? std::nullopt : std::optional(found->publicURL);
}

std::optional<std::string> Route::appURL(const std::vector<Route>& routes) {
  const auto found = std::find_if(routes.begin(), routes.end(),
                                  [](const Route& route) { return route.kind == Kind::app; });
  return found == routes.end() ? std::nullopt : std::optional(found->publicURL);
}

const RoutePlan& RoutePlan::empty() {
  static const RoutePlan plan{};
  return plan;
}

std::vector<Route> RoutePlan::allRoutes() const {
  std::vector<Route> routes;
  for (const auto& [app, state] : apps) {
    routes.insert(routes.end(), state.routes.begin(), state.routes.end());
  }
  std::stable_sort(routes.begin(), routes.end(),
                   [](const Route& a, const Route& b) { return a.host < b.host; });
  return routes;
}

std::string_view text(Route::Kind kind) {
  switch (kind) {
    case Route::Kind::service:
      return "service";
    case Route::Kind::app:
      return "app";
  }
  return {};
}

void to_json(json& value, const Route& route) {
  value = json{{"host", route.host},
               {"publicURL", route.publicURL},
               {"kind", text(route.kind)},
               {"appID", route.appID},
               {"slug", route.slug},
               {"service", route.service},
               {"upstreamPort", route.upstreamPort},
               {"preserveHost", route.preserveHost}};
  putOptional(value, "worktreeLabel", route.worktreeLabel);
}

void from_json(const json& value, Route& route) {
  const auto kind = getRequired<std::string>(value, "kind");
  if (kind != "service" && kind != "app") {
    throw DecodeError("unknown route kind \"" + kind + "\"");
  }
  route.host = getRequired<std::string>(value, "host");
  route.publicURL = getRequired<std::string>(value, "publicURL");
  route.kind = kind == "app" ? Route::Kind::app : Route::Kind::service;
  route.appID = getRequired<AppID>(value, "appID");
  route.slug = getRequired<std::string>(value, "slug");
  route.service = getRequired<std::string>(value, "service");
  route.upstreamPort = getRequired<std::int64_t>(value, "upstreamPort");
  route.preserveHost = getRequired<bool>(value, "preserveHost");
  route.worktreeLabel = getOptional<std::string>(value, "worktreeLabel");
}

void to_json(json& value, const AppDomainState& state) {
  value = json{{"routes", state.routes}, {"issues", state.issues}};
  putOptional(value, "slug", state.slug);
  putOptional(value, "pendingReview", state.pendingReview);
}

void from_json(const json& value, AppDomainState& state) {
  state.slug = getOptional<std::string>(value, "slug");
  state.routes = getRequired<std::vector<Route>>(value, "routes");
  state.issues = getRequired<std::vector<DomainIssue>>(value, "issues");
  state.pendingReview = getOptional<RoutingDiff>(value, "pendingReview");
}

void to_json(json& value, const DomainClaimInfo& info) {
  value = json{{"slug", info.slug}, {"claim", info.claim}};
  putOptional(value, "appName", info.appName);
}

void from_json(const json& value, DomainClaimInfo& info) {
  info.slug = getRequired<std::string>(value, "slug");
  info.claim = getRequired<DomainClaim>(value, "claim");
  info.appName = getOptional<std::string>(value, "appName");
}

void to_json(json& value, const RoutePlan& plan) {
  json apps = json::object();
  for (const auto& [app, state] : plan.apps) {
    apps[app.description()] = state;
  }
  value = json{{"apps", std::move(apps)},
               {"claims", plan.claims},
               {"unreadableClaims", plan.unreadableClaims}};
  putOptional(value, "unreadableClaimsCopy", plan.unreadableClaimsCopy);
}

void from_json(const json& value, RoutePlan& plan) {
  plan.apps.clear();
  if (const auto apps = value.find("apps"); apps != value.end()) {
    if (!apps->is_object()) {
      throw DecodeError("a route plan's apps are an object");
    }
    for (const auto& [key, state] : apps->items()) {
      const std::optional<Uuid> app = Uuid::parse(key);
      if (!app) {
        throw DecodeError("a route plan's app is keyed by its UUID, not \"" + key + "\"");
      }
      plan.apps.emplace(AppID{*app}, state.get<AppDomainState>());
    }
  }
  plan.claims = valueOrEmpty<std::vector<DomainClaimInfo>>(value, "claims");
  plan.unreadableClaims = valueOrEmpty<std::vector<std::string>>(value, "unreadableClaims");
  const auto copy = value.find("unreadableClaimsCopy");
  plan.unreadableClaimsCopy = copy != value.end() && copy->is_string()
                                  ? std::optional(copy->get<std::string>())
                                  : std::nullopt;
}

}  // namespace pierwick

std::size_t std::hash<pierwick::Route>::operator()(const pierwick::Route& route) const noexcept {
  return std::hash<std::string>{}(pierwick::canonicalJSON(pierwick::json(route)));
}
