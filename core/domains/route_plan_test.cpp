// The route plan's values: every issue's sentence, the JSON forms the engine publishes, and the
// look-ups services and the domains server make.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/domains/route_plan.h"

namespace pierwick {
namespace {

const AppID shopID{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
const AppID blogID{*Uuid::parse("0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};

TEST(DomainIssue, SaysEachReasonInOneSentence) {
  const std::pair<DomainIssue, std::string_view> cases[] = {
      {SlugTaken{"shop", blogID, "Blog", "/home/ann/code/blog"},
       "domain `shop` belongs to Blog (~/code/blog); set `domain:` to use another"},
      {SlugTaken{"shop", blogID, std::nullopt, "/home/annie/blog"},
       "domain `shop` belongs to a removed app (/home/annie/blog); set `domain:` to use another"},
      {EmptySlug{}, "this app has no usable domain name; set `domain:` in its config"},
      {InvalidLabels{{"web"}},
       "web isn't a valid domain name, so it has no address; set `domain: <label>`"},
      {InvalidLabels{{"a", "b", "c"}},
       "a, b and c aren't valid domain names, so they have no address; set `domain: <label>`"},
      {SlugReservedByUnreadableClaim{"shop"},
       "domain `shop` is reserved by an entry of domains.json that couldn't be read; set `domain:` "
       "to use another"},
      {ClaimsUnavailable{
           "/home/ann/.local/share/Pierwick/domains.unreadable-20250301T093000Z.json"},
       "the list of reserved domain names couldn't be read "
       "(~/.local/share/Pierwick/domains.unreadable-20250301T093000Z.json); new domains are paused "
       "until that's resolved in Settings \u25b8 Domains"},
      {ClaimsNotSaved{},
       "Pierwick couldn't save the list of reserved domain names, so this app has no domain yet; "
       "it "
       "retries on the next change"},
      {ParentHasNoDomain{"Shop"}, "Shop has no domain, so this worktree uses localhost addresses"},
      {WorktreeLabelHeld{{"api", "web"}},
       "api, web can't use its address: a worktree holds that label; set `domain:` on the service, "
       "or rename or release the worktree label"},
  };
  for (const auto& [issue, sentence] : cases) {
    SCOPED_TRACE(sentence);
    EXPECT_EQ(message(issue, "/home/ann/"), sentence);
    EXPECT_EQ(json(issue).get<DomainIssue>(), issue);
  }
}

TEST(DomainIssue, TheHomeFolderComesFromHOME) {
  const char* saved = std::getenv("HOME");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("HOME", "/srv/dev", 1);
  EXPECT_EQ(message(SlugTaken{"shop", blogID, "Blog", "/srv/dev/blog"}),
            "domain `shop` belongs to Blog (~/blog); set `domain:` to use another");
  ::setenv("HOME", previous.c_str(), 1);
  EXPECT_EQ(withHomeAbbreviated("/srv/dev", "/srv/dev"), "~");
  EXPECT_EQ(withHomeAbbreviated("/srv/devices", "/srv/dev"), "/srv/devices");
  EXPECT_EQ(withHomeAbbreviated("/srv/dev/x", "/"), "/srv/dev/x");
}

TEST(DomainIssue, AnIssueIsOneKey) {
  for (const char* text :
       {R"({})", R"({"emptySlug":{},"claimsNotSaved":{}})", R"({"emptySlug":{},"x":1})"}) {
    SCOPED_TRACE(text);
    try {
      json::parse(text).get<DomainIssue>();
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
}

Route route(std::string host, Route::Kind kind, AppID app, std::string service) {
  return Route{host,  "https://" + host, kind, app, "shop", std::move(service), 3000,
               false, std::nullopt};
}

TEST(RoutePlan, AllRoutesInterleaveAppsByHost) {
  RoutePlan plan;
  plan.apps[shopID].routes = {route("a.test", Route::Kind::app, shopID, "web"),
                              route("c.a.test", Route::Kind::service, shopID, "web")};
  plan.apps[blogID].routes = {route("b.test", Route::Kind::app, blogID, "web")};
  std::vector<std::string> hosts;
  for (const Route& each : plan.allRoutes()) {
    hosts.push_back(each.host);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"a.test", "b.test", "c.a.test"}));
  EXPECT_TRUE(RoutePlan::empty().allRoutes().empty());
}

TEST(Route, ServiceURLsNeverTakeTheAppRoute) {
  const std::vector<Route> routes = {route("shop.test", Route::Kind::app, shopID, "web"),
                                     route("api.shop.test", Route::Kind::service, shopID, "api")};
  EXPECT_EQ(Route::serviceURL("web", routes), std::nullopt);
  EXPECT_EQ(Route::serviceURL("api", routes), "https://api.shop.test");
  EXPECT_EQ(Route::appURL(routes), "https://shop.test");
  EXPECT_EQ(Route::appURL({routes[1]}), std::nullopt);
}

TEST(RoutePlan, DecodesItsSideListsLeniently) {
  RoutePlan plan;
  plan.apps[shopID] =
      AppDomainState{"shop",
                     {route("shop.test", Route::Kind::app, shopID, "web")},
                     {EmptySlug{}},
                     RoutingDiff{{RoutingDiff::Change{"shop.test", std::nullopt, "web :1"}}, true}};
  plan.apps[shopID].routes[0].worktreeLabel = "feat";
  plan.claims = {DomainClaimInfo{"shop", DomainClaim{shopID, "/p", distantPast, {}}, "Shop"}};
  plan.unreadableClaims = {"old"};
  plan.unreadableClaimsCopy = "/s/domains.unreadable-20250301T093000Z.json";
  EXPECT_EQ(json(plan).get<RoutePlan>(), plan);

  const std::pair<std::string_view, std::optional<RoutePlan>> cases[] = {
      {R"({})", RoutePlan{}},
      {R"({"claims": 7, "unreadableClaims": [1], "unreadableClaimsCopy": false})", RoutePlan{}},
      {R"({"apps": []})", std::nullopt},
      {R"({"apps": {"shop": {"routes": [], "issues": []}}})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    if (expected) {
      EXPECT_EQ(json::parse(text).get<RoutePlan>(), *expected);
    } else {
      EXPECT_ANY_THROW(json::parse(text).get<RoutePlan>());
    }
  }
}

}  // namespace
}  // namespace pierwick
