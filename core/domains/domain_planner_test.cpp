// The planner over small registries: who gets a slug, when a claim is taken, adopted, kept or
// released, what worktree copies get, and the issue an app is told instead.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/domains/domain_planner.h"

namespace pierwick {
namespace {

const AppID shopID{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
const AppID blogID{*Uuid::parse("0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};
const AppID goneID{*Uuid::parse("11111111-2222-4333-8444-555555555555")};
const AppID copyID{*Uuid::parse("99999999-8888-4777-8666-555555555555")};
const AppID otherID{*Uuid::parse("12345678-1234-4234-8234-123456789012")};
const RecordDate now = *parseRecordDate("2026-12-17T12:00:00Z");
const RecordDate earlier = *parseRecordDate("2025-03-01T09:30:00Z");

RoutingSurface::Service service(std::string label, std::int64_t port, bool primary = false) {
  return RoutingSurface::Service{std::move(label), port, primary, false};
}

// web on 3000 (primary) and api on 4000.
RoutingSurface webAndAPI(std::optional<std::string> slug = std::nullopt) {
  return RoutingSurface{std::move(slug),
                        {{"web", service("web", 3000, true)}, {"api", service("api", 4000)}}};
}

DomainPlanInput approvedApp(AppID id, std::string name, std::string path, RoutingSurface surface) {
  return DomainPlanInput{id,   std::move(name), std::move(path), surface, surface, {},
                         true, std::nullopt};
}

DomainPlanResult planOf(const std::vector<DomainPlanInput>& inputs, const DomainClaims& claims = {},
                        const std::set<std::string>& unreadable = {},
                        const ClaimPolicy& policy = ClaimsOpen{}, std::int64_t httpsPort = 7443) {
  return DomainPlanner::plan(inputs, claims, unreadable, policy, httpsPort, now);
}

std::vector<std::string> hostsOf(const AppDomainState& state) {
  std::vector<std::string> hosts;
  for (const Route& route : state.routes) {
    hosts.push_back(route.host);
  }
  return hosts;
}

TEST(DomainPlanner, TheFirstOfTwoAppsWithOneSlugClaimsIt) {
  const DomainPlanResult result =
      planOf({approvedApp(shopID, "My Shop", "/code/shop", webAndAPI()),
              approvedApp(blogID, "my_shop", "/code/blog", webAndAPI())});
  const AppDomainState& first = result.plan.apps.at(shopID);
  EXPECT_EQ(first.slug, "my-shop");
  EXPECT_EQ(hostsOf(first),
            (std::vector<std::string>{"api.my-shop.test", "my-shop.test", "web.my-shop.test"}));
  EXPECT_EQ(result.newClaims,
            (DomainClaims{{"my-shop", DomainClaim{shopID, "/code/shop", now, {}}}}));
  const AppDomainState& second = result.plan.apps.at(blogID);
  EXPECT_EQ(second.slug, std::nullopt);
  EXPECT_TRUE(second.routes.empty());
  EXPECT_EQ(second.issues,
            (std::vector<DomainIssue>{SlugTaken{"my-shop", shopID, "My Shop", "/code/shop"}}));
  EXPECT_EQ(result.plan.claims,
            (std::vector<DomainClaimInfo>{
                {"my-shop", DomainClaim{shopID, "/code/shop", now, {}}, "My Shop"}}));
}

TEST(DomainPlanner, ARemovedAppsClaimBlocksUnlessItsFolderComesBack) {
  WorktreeLabelReservation feature{std::nullopt, "/code/shop-feat", "/code/shop/.git", "", earlier};
  const DomainClaims claims = {
      {"shop", DomainClaim{goneID, "/code/shop", earlier, {{"feat", feature}}}}};

  const DomainPlanResult elsewhere =
      planOf({approvedApp(shopID, "Shop", "/code/other", webAndAPI())}, claims);
  const AppDomainState& blocked = elsewhere.plan.apps.at(shopID);
  ASSERT_EQ(blocked.issues.size(), 1u);
  EXPECT_EQ(message(blocked.issues[0], "/home/ann"),
            "domain `shop` belongs to a removed app (/code/shop); set `domain:` to use another");
  EXPECT_TRUE(elsewhere.newClaims.empty());

  const DomainPlanResult returned =
      planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI())}, claims);
  EXPECT_EQ(returned.plan.apps.at(shopID).slug, "shop");
  EXPECT_EQ(
      returned.newClaims,
      (DomainClaims{{"shop", DomainClaim{shopID, "/code/shop", earlier, {{"feat", feature}}}}}));

  // A claim whose owner is still registered is never adopted, whatever its folder.
  const DomainPlanResult owned = planOf({approvedApp(goneID, "Old", "/elsewhere", RoutingSurface{}),
                                         approvedApp(shopID, "Shop", "/code/shop", webAndAPI())},
                                        claims);
  EXPECT_EQ(owned.plan.apps.at(shopID).issues,
            (std::vector<DomainIssue>{SlugTaken{"shop", goneID, "Old", "/code/shop"}}));
}

TEST(DomainPlanner, ASlugChangeReleasesTheOldClaimOnlyWhileClaimsAreOpen) {
  WorktreeLabelReservation feature{std::nullopt, "/code/shop-feat", "/code/shop/.git", "", earlier};
  const DomainClaims claims = {
      {"a", DomainClaim{shopID, "/code/shop", earlier, {{"feat", feature}}}}};
  const std::vector<DomainPlanInput> inputs = {
      approvedApp(shopID, "Shop", "/code/shop", webAndAPI("b"))};

  const DomainPlanResult open = planOf(inputs, claims);
  EXPECT_EQ(open.releasedClaims, std::vector<std::string>{"a"});
  // The new claim takes over the worktree reservations of the one released.
  EXPECT_EQ(open.newClaims,
            (DomainClaims{{"b", DomainClaim{shopID, "/code/shop", now, {{"feat", feature}}}}}));
  EXPECT_EQ(open.plan.apps.at(shopID).slug, "b");

  const DomainPlanResult frozen = planOf(inputs, claims, {}, ClaimsFrozen{ClaimsNotSaved{}});
  EXPECT_TRUE(frozen.releasedClaims.empty());
  EXPECT_TRUE(frozen.newClaims.empty());
  EXPECT_EQ(frozen.plan.apps.at(shopID).issues, std::vector<DomainIssue>{ClaimsNotSaved{}});
  EXPECT_TRUE(frozen.plan.apps.at(shopID).routes.empty());
}

TEST(DomainPlanner, ASlugFromTheNameKeepsTheClaimAlreadyHeld) {
  const DomainClaims claims = {{"x", DomainClaim{shopID, "/code/shop", earlier, {}}}};
  const DomainPlanResult result =
      planOf({approvedApp(shopID, "Renamed", "/code/shop", webAndAPI())}, claims);
  EXPECT_EQ(result.plan.apps.at(shopID).slug, "x");
  EXPECT_TRUE(result.newClaims.empty());
  EXPECT_TRUE(result.releasedClaims.empty());
}

TEST(DomainPlanner, AnUnreadableEntryReservesItsSlug) {
  const DomainPlanResult free =
      planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI())}, {}, {"shop"});
  EXPECT_EQ(free.plan.apps.at(shopID).issues,
            std::vector<DomainIssue>{SlugReservedByUnreadableClaim{"shop"}});
  EXPECT_EQ(free.plan.unreadableClaims, std::vector<std::string>{"shop"});
  EXPECT_TRUE(free.newClaims.empty());

  const DomainClaims claims = {{"shop", DomainClaim{shopID, "/code/shop", earlier, {}}}};
  const DomainPlanResult held =
      planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI())}, claims, {"shop"});
  EXPECT_EQ(held.plan.apps.at(shopID).slug, "shop");
  EXPECT_TRUE(held.plan.unreadableClaims.empty());
}

TEST(DomainPlanner, TheDomainsServersCheckHostIsNoAppsSlug) {
  // A name never gives it (runs of hyphens collapse); a configured domain can.
  const DomainPlanResult result =
      planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI("pierwick--check"))});
  const AppDomainState& state = result.plan.apps.at(shopID);
  EXPECT_TRUE(state.routes.empty());
  ASSERT_EQ(state.issues.size(), 1u);
  EXPECT_EQ(message(state.issues[0], "/home/ann"),
            "domain `pierwick--check` belongs to Pierwick (its domains server); set `domain:` to "
            "use another");
  EXPECT_TRUE(result.newClaims.empty());
}

TEST(DomainPlanner, WorktreeCopiesLiveUnderTheParentsSlug) {
  // The parent's "docs" service is labelled like the copy, and a reservation in its claim holds
  // "web": both lose their service routes, the primary keeps the app route.
  RoutingSurface parent = webAndAPI();
  parent.services.erase("api");
  parent.services["docs"] = service("feat", 5000);
  WorktreeLabelReservation held{std::nullopt, "/code/shop-web", "/code/shop/.git", "", earlier};
  const DomainClaims claims = {
      {"shop", DomainClaim{shopID, "/code/shop", earlier, {{"web", held}}}}};
  DomainPlanInput copy =
      approvedApp(copyID, "Shop (feat)", "/code/shop-feat", webAndAPI().shifted(100));
  copy.worktree = WorktreePlanInput{shopID, "feat"};
  // Inputs in any order: copies are planned after every parent.
  const DomainPlanResult result = planOf({copy, approvedApp(shopID, "Shop", "/code/shop", parent)},
                                         claims, {}, ClaimsOpen{}, 443);

  const AppDomainState& parentState = result.plan.apps.at(shopID);
  EXPECT_EQ(hostsOf(parentState), std::vector<std::string>{"shop.test"});
  EXPECT_EQ(parentState.issues, (std::vector<DomainIssue>{WorktreeLabelHeld{{"docs", "web"}}}));

  const AppDomainState& copyState = result.plan.apps.at(copyID);
  EXPECT_EQ(copyState.slug, "shop");
  EXPECT_EQ(hostsOf(copyState), (std::vector<std::string>{"api.feat.shop.test", "feat.shop.test",
                                                          "web.feat.shop.test"}));
  for (const Route& route : copyState.routes) {
    EXPECT_EQ(route.slug, "shop");
    EXPECT_EQ(route.worktreeLabel, "feat");
    EXPECT_EQ(route.publicURL, "https://" + route.host);
  }
  EXPECT_EQ(copyState.routes[1].kind, Route::Kind::app);
  EXPECT_EQ(copyState.routes[1].upstreamPort, 3100);
  EXPECT_TRUE(result.newClaims.empty());
}

TEST(DomainPlanner, AWorktreeCopyWithoutAParentDomainSaysWhy) {
  DomainPlanInput orphan = approvedApp(copyID, "Copy", "/code/copy", webAndAPI());
  orphan.worktree = WorktreePlanInput{goneID, "feat"};
  DomainPlanInput untrusted = orphan;
  untrusted.app = blogID;
  untrusted.trusted = false;
  DomainPlanInput ofUnapproved = orphan;
  ofUnapproved.app = otherID;
  ofUnapproved.worktree = WorktreePlanInput{shopID, "feat"};
  DomainPlanInput unapprovedParent = approvedApp(shopID, "Shop", "/code/shop", webAndAPI());
  unapprovedParent.approved = std::nullopt;

  const DomainPlanResult result = planOf({orphan, untrusted, ofUnapproved, unapprovedParent});
  EXPECT_EQ(result.plan.apps.at(copyID).issues,
            std::vector<DomainIssue>{ParentHasNoDomain{"The project"}});
  EXPECT_FALSE(result.plan.apps.contains(blogID));  // trusted not: no issue, and nothing to review
  EXPECT_EQ(result.plan.apps.at(otherID).issues,
            std::vector<DomainIssue>{ParentHasNoDomain{"Shop"}});
  EXPECT_TRUE(result.plan.apps.at(shopID).pendingReview->isInitial);
}

TEST(DomainPlanner, PublicURLsNameThePortUnlessItIs443) {
  const auto urlOf = [](std::int64_t port) {
    return planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI())}, {}, {}, ClaimsOpen{},
                  port)
        .plan.apps.at(shopID)
        .routes.front()
        .publicURL;
  };
  EXPECT_EQ(urlOf(443), "https://api.shop.test");
  EXPECT_EQ(urlOf(7443), "https://api.shop.test:7443");
}

TEST(DomainPlanner, RoutesFollowTheApprovalWhileAChangeAwaitsReview) {
  DomainPlanInput edited = approvedApp(shopID, "Shop", "/code/shop", webAndAPI());
  edited.current->services.at("web").port = 3001;
  edited.invalidLabels = {"Admin"};
  const AppDomainState state = planOf({edited}).plan.apps.at(shopID);
  EXPECT_EQ(state.routes[1].upstreamPort, 3000);
  ASSERT_TRUE(state.pendingReview);
  EXPECT_EQ(state.pendingReview->changes.size(), 2u);
  EXPECT_EQ(state.issues, std::vector<DomainIssue>{InvalidLabels{{"Admin"}}});

  const AppDomainState settled =
      planOf({approvedApp(shopID, "Shop", "/code/shop", webAndAPI())}).plan.apps.at(shopID);
  EXPECT_FALSE(settled.pendingReview);
  EXPECT_TRUE(settled.issues.empty());
}

TEST(DomainPlanner, AnAppWithoutAConfigurationIsLeftOut) {
  DomainPlanInput unloaded = approvedApp(shopID, "Shop", "/code/shop", webAndAPI());
  unloaded.current = std::nullopt;
  EXPECT_EQ(planOf({unloaded}).plan, RoutePlan{});
  DomainPlanInput nameless = approvedApp(shopID, "---", "/code/shop", webAndAPI());
  EXPECT_EQ(planOf({nameless}).plan.apps.at(shopID).issues, std::vector<DomainIssue>{EmptySlug{}});
}

}  // namespace
}  // namespace pierwick
