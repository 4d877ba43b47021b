#include "core/domains/domain_planner.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/config/domain_naming.h"

namespace pierwick::DomainPlanner {
namespace {

// The planner's copy of the claims, indexed by app and by project folder so that no look-up
// walks every claim: planning a thousand apps stays near-linear.
class WorkingClaims {
public:
  explicit WorkingClaims(const DomainClaims& claims) : claims_(claims) {
    for (const auto& [slug, claim] : claims_) {
      index(slug, claim);
    }
  }

  const DomainClaims& all() const { return claims_; }

  const DomainClaim* find(const std::string& slug) const {
    const auto found = claims_.find(slug);
    return found == claims_.end() ? nullptr : &found->second;
  }

  // The app's slugs, ascending.
  const std::set<std::string>& slugsOf(const AppID& app) const { return slugsIn(byApp_, app); }
  const std::set<std::string>& slugsAt(const std::string& path) const {
    return slugsIn(byPath_, path);
  }

  void put(const std::string& slug, DomainClaim claim) {
    remove(slug);
    index(slug, claim);
    claims_.insert_or_assign(slug, std::move(claim));
  }

  void remove(const std::string& slug) {
    const auto found = claims_.find(slug);
    if (found == claims_.end()) {
      return;
    }
    byApp_[found->second.app].erase(slug);
    byPath_[found->second.projectPath].erase(slug);
    claims_.erase(found);
  }

private:
  template <class Key>
  static const std::set<std::string>& slugsIn(
      const std::unordered_map<Key, std::set<std::string>>& index, const Key& key) {
    static const std::set<std::string> none;
    const auto found = index.find(key);
    return found == index.end() ? none : found->second;
  }

  void index(const std::string& slug, const DomainClaim& claim) {
    byApp_[claim.app].insert(slug);
    byPath_[claim.projectPath].insert(slug);
  }

  DomainClaims claims_;
  std::unordered_map<AppID, std::set<std::string>> byApp_;
  std::unordered_map<std::string, std::set<std::string>> byPath_;
};

// Among the app's slugs, ascending: `preferred` when it is one, else the first.
std::optional<std::string> existingClaim(const AppID& app, const WorkingClaims& claims,
                                         const std::optional<std::string>& preferred) {
  const std::set<std::string>& slugs = claims.slugsOf(app);
  if (slugs.empty()) {
    return std::nullopt;
  }
  if (preferred && slugs.contains(*preferred)) {
    return preferred;
  }
  return *slugs.begin();
}

std::vector<Route> makeRoutes(const AppID& app, const RoutingSurface& surface,
                              const std::string& slug, std::int64_t httpsPort,
                              const std::set<std::string>& heldLabels) {
  std::vector<Route> routes;
  const auto route = [&](std::string host, Route::Kind kind, const std::string& service,
                         const RoutingSurface::Service& target) {
    std::string url = publicURL(host, httpsPort);
    return Route{std::move(host), std::move(url),      kind,        app, slug, service,
                 target.port,     target.preserveHost, std::nullopt};
  };
  for (const auto& [name, service] : surface.services) {
    if (!heldLabels.contains(service.label)) {
      routes.push_back(route(fmt::format("{}.{}.{}", service.label, slug, DomainNaming::suffix),
                             Route::Kind::service, name, service));
    }
    if (service.primary) {
      routes.push_back(
          route(fmt::format("{}.{}", slug, DomainNaming::suffix), Route::Kind::app, name, service));
    }
  }
  // Two services with one label keep their name order.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const Route& a, const Route& b) { return a.host < b.host; });
  return routes;
}

std::optional<RoutingDiff> pendingReview(const DomainPlanInput& input,
                                         const std::string& approvedSlug,
                                         const std::string& currentSlug) {
  if (input.approved == input.current) {
    return std::nullopt;
  }
  RoutingDiff diff =
      RoutingDiff::between(input.approved, *input.current, approvedSlug, currentSlug);
  return diff.changes.empty() ? std::nullopt : std::optional(std::move(diff));
}

std::optional<std::string> approvedSlugOf(const DomainPlanInput& input) {
  return input.approved ? input.approved->slug : std::nullopt;
}

class Planning {
public:
  Planning(const std::vector<DomainPlanInput>& inputs, const DomainClaims& claims,
           const std::set<std::string>& unreadable, const ClaimPolicy& policy,
           std::int64_t httpsPort, RecordDate now)
      : inputs_(inputs),
        unreadable_(unreadable),
        policy_(policy),
        open_(std::holds_alternative<ClaimsOpen>(policy)),
        httpsPort_(httpsPort),
        now_(now),
        claims_(claims) {
    for (const DomainPlanInput& input : inputs) {
      planned_.insert(input.app);
      names_.emplace(input.app, input.name);
      if (input.worktree) {
        worktreeLabels_[input.worktree->parent].insert(input.worktree->label);
      }
    }
  }

  DomainPlanResult run() {
    for (const DomainPlanInput& input : inputs_) {
      if (!input.worktree) {
        planApp(input);
      }
    }
    for (const DomainPlanInput& input : inputs_) {
      if (input.worktree) {
        planWorktree(input);
      }
    }
    return assemble();
  }

private:
  std::optional<std::string> nameOf(const AppID& app) const {
    const auto found = names_.find(app);
    return found == names_.end() ? std::nullopt : std::optional(found->second);
  }

  void store(const AppID& app, AppDomainState state) {
    if (!state.empty()) {
      apps_.insert_or_assign(app, std::move(state));
    }
  }

  // A folder registered again under a new identity gets back the claim its earlier
  // registration left, with its first claim time.
  void adoptClaim(const DomainPlanInput& input) {
    for (const std::string& candidate : claims_.slugsAt(input.projectPath)) {
      const DomainClaim& old = *claims_.find(candidate);
      if (planned_.contains(old.app)) {
        continue;
      }
      // A copy: putting the claim back re-indexes the set that `candidate` lives in.
      const std::string slug = candidate;
      DomainClaim adopted{input.app, input.projectPath, old.claimedAt, old.worktreeLabels};
      newClaims_.insert_or_assign(slug, adopted);
      claims_.put(slug, std::move(adopted));
      return;
    }
  }

  // Other claims of the app give way to the slug its approved surface names; their worktree
  // reservations move to that claim where it has none of its own.
  void releaseOtherClaims(const AppID& app, const std::string& chosen) {
    const std::set<std::string> others = claims_.slugsOf(app);
    for (const std::string& slug : others) {
      if (slug == chosen) {
        continue;
      }
      const DomainClaim& old = *claims_.find(slug);
      const DomainClaim* kept = claims_.find(chosen);
      if (!old.worktreeLabels.empty() && kept != nullptr) {
        DomainClaim merged = *kept;
        merged.worktreeLabels.insert(old.worktreeLabels.begin(), old.worktreeLabels.end());
        newClaims_.insert_or_assign(chosen, merged);
        claims_.put(chosen, std::move(merged));
      }
      claims_.remove(slug);
      newClaims_.erase(slug);
      released_.push_back(slug);
    }
  }

  // Why the app may not use `slug`, or nothing when it holds it now (claiming it if free).
  std::optional<DomainIssue> holdSlug(const DomainPlanInput& input, const std::string& slug) {
    if (slug.empty()) {
      return EmptySlug{};
    }
    if (slug == checkSlug) {
      return SlugTaken{slug, AppID{}, "Pierwick", "its domains server"};
    }
    if (const DomainClaim* claim = claims_.find(slug)) {
      if (claim->app == input.app) {
        return std::nullopt;
      }
      return SlugTaken{slug, claim->app, nameOf(claim->app), claim->projectPath};
    }
    if (unreadable_.contains(slug)) {
      return SlugReservedByUnreadableClaim{slug};
    }
    if (const auto* frozen = std::get_if<ClaimsFrozen>(&policy_)) {
      return frozen->issue;
    }
    DomainClaim claim{input.app, input.projectPath, now_, {}};
    newClaims_.insert_or_assign(slug, claim);
    claims_.put(slug, std::move(claim));
    return std::nullopt;
  }

  void planApp(const DomainPlanInput& input) {
    if (!input.current) {
      return;
    }
    AppDomainState state;
    if (!input.invalidLabels.empty()) {
      state.issues.push_back(InvalidLabels{input.invalidLabels});
    }
    if (open_ && input.approved && input.trusted && claims_.slugsOf(input.app).empty()) {
      adoptClaim(input);
    }
    const std::string nameSlug = DomainNaming::slug(input.name);
    const std::optional<std::string> approvedSlug = approvedSlugOf(input);
    if (input.approved != input.current) {
      const std::optional<std::string> claimed =
          existingClaim(input.app, claims_, approvedSlug.value_or(nameSlug));
      state.pendingReview = pendingReview(input, approvedSlug.value_or(claimed.value_or(nameSlug)),
                                          input.current->slug.value_or(claimed.value_or(nameSlug)));
    }
    if (!input.approved || !input.trusted) {
      store(input.app, std::move(state));
      return;
    }
    const std::string slug =
        approvedSlug.value_or(existingClaim(input.app, claims_, nameSlug).value_or(nameSlug));
    if (std::optional<DomainIssue> issue = holdSlug(input, slug); issue || !claims_.find(slug)) {
      if (issue) {
        state.issues.push_back(std::move(*issue));
      }
      store(input.app, std::move(state));
      return;
    }
    if (open_ && approvedSlug) {
      releaseOtherClaims(input.app, slug);
    }
    std::set<std::string> held = worktreeLabelsOf(input.app);
    for (const auto& [label, reservation] : claims_.find(slug)->worktreeLabels) {
      held.insert(label);
    }
    std::vector<std::string> heldServices;
    for (const auto& [name, service] : input.approved->services) {
      if (held.contains(service.label)) {
        heldServices.push_back(name);
      }
    }
    if (!heldServices.empty()) {
      state.issues.push_back(WorktreeLabelHeld{std::move(heldServices)});
    }
    state.routes = makeRoutes(input.app, *input.approved, slug, httpsPort_, held);
    state.slug = slug;
    store(input.app, std::move(state));
  }

  void planWorktree(const DomainPlanInput& input) {
    if (!input.current) {
      return;
    }
    AppDomainState state;
    if (!input.invalidLabels.empty()) {
      state.issues.push_back(InvalidLabels{input.invalidLabels});
    }
    const WorktreePlanInput& worktree = *input.worktree;
    const std::string parentName = nameOf(worktree.parent).value_or("The project");
    std::optional<std::string> parentSlug;
    if (const auto parent = apps_.find(worktree.parent); parent != apps_.end()) {
      parentSlug = parent->second.slug;
    }
    const std::string composed =
        worktree.label + "." + parentSlug.value_or(DomainNaming::slug(parentName));
    state.pendingReview = pendingReview(input, approvedSlugOf(input).value_or(composed),
                                        input.current->slug.value_or(composed));
    if (!input.approved || !input.trusted) {
      store(input.app, std::move(state));
      return;
    }
    if (!parentSlug) {
      state.issues.push_back(ParentHasNoDomain{parentName});
      store(input.app, std::move(state));
      return;
    }
    state.routes =
        makeRoutes(input.app, *input.approved, worktree.label + "." + *parentSlug, httpsPort_, {});
    for (Route& route : state.routes) {
      route.slug = *parentSlug;
      route.worktreeLabel = worktree.label;
    }
    state.slug = parentSlug;
    store(input.app, std::move(state));
  }

  std::set<std::string> worktreeLabelsOf(const AppID& app) const {
    const auto found = worktreeLabels_.find(app);
    return found == worktreeLabels_.end() ? std::set<std::string>{} : found->second;
  }

  DomainPlanResult assemble() {
    DomainPlanResult result;
    std::sort(released_.begin(), released_.end());
    for (const auto& [slug, claim] : claims_.all()) {
      result.plan.claims.push_back(DomainClaimInfo{slug, claim, nameOf(claim.app)});
    }
    for (const std::string& slug : unreadable_) {
      if (claims_.find(slug) == nullptr) {
        result.plan.unreadableClaims.push_back(slug);
      }
    }
    if (const auto* frozen = std::get_if<ClaimsFrozen>(&policy_); frozen && frozen->issue) {
      if (const auto* unavailable = std::get_if<ClaimsUnavailable>(&*frozen->issue)) {
        result.plan.unreadableClaimsCopy = unavailable->copy;
      }
    }
    result.plan.apps = std::move(apps_);
    result.newClaims = std::move(newClaims_);
    result.releasedClaims = std::move(released_);
    return result;
  }

  const std::vector<DomainPlanInput>& inputs_;
  const std::set<std::string>& unreadable_;
  const ClaimPolicy& policy_;
  const bool open_;
  const std::int64_t httpsPort_;
  const RecordDate now_;

  std::unordered_set<AppID> planned_;
  std::unordered_map<AppID, std::string> names_;  // the first input of an app names it
  std::unordered_map<AppID, std::set<std::string>> worktreeLabels_;  // parent → its copies' labels
  WorkingClaims claims_;
  DomainClaims newClaims_;
  std::vector<std::string> released_;
  std::map<AppID, AppDomainState> apps_;
};

}  // namespace

DomainPlanResult plan(const std::vector<DomainPlanInput>& inputs, const DomainClaims& claims,
                      const std::set<std::string>& unreadable, const ClaimPolicy& policy,
                      std::int64_t httpsPort, RecordDate now) {
  return Planning(inputs, claims, unreadable, policy, httpsPort, now).run();
}

std::string publicURL(std::string_view host, std::int64_t httpsPort) {
  if (httpsPort == 443) {
    return fmt::format("https://{}", host);
  }
  return fmt::format("https://{}:{}", host, httpsPort);
}

}  // namespace pierwick::DomainPlanner
