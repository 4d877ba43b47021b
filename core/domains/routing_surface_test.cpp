// Routing surfaces from configurations, their fingerprints, validity, and the host-by-host diff
// a routing review shows.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/domains/routing_diff.h"
#include "core/domains/routing_surface.h"

namespace pierwick {
namespace {

ServiceConfig httpService(std::string name, std::string url,
                          ServiceDomain domain = DomainAutomatic{}) {
  ServiceConfig service(std::move(name), "run");
  service.health = HealthCheckSpec{.kind = HTTPCheck{std::move(url)}};
  service.domain = std::move(domain);
  return service;
}

RoutingSurface::Service entry(std::string label, std::int64_t port, bool primary = false,
                              bool preserveHost = false) {
  return RoutingSurface::Service{std::move(label), port, primary, preserveHost};
}

// The shop of the fingerprint and diff tests: web as "front" on 3000 (primary), api on 4000
// passing the Host header through.
RoutingSurface shop() {
  return RoutingSurface{
      "shop", {{"web", entry("front", 3000, true)}, {"api", entry("api", 4000, false, true)}}};
}

TEST(RoutingSurface, TakesOnlyRoutableServicesWithValidLabels) {
  AppConfig config(
      "Shop",
      {httpService("web", "http://localhost/health"),
       httpService("api", "http://127.0.0.1:4000", DomainCustom{"API", std::nullopt, true}),
       httpService("docs", "http://localhost:5000", DomainDisabled{}),
       httpService("admin", "http://localhost:6000", DomainCustom{std::nullopt, 6001, true}),
       httpService("remote", "http://example.com:7000")});
  config.domain = "Shop";  // kept as written: validity is judged when an approval is read back
  const RoutingSurface surface = RoutingSurface::of(config);
  EXPECT_EQ(surface.slug, "Shop");
  const std::map<std::string, RoutingSurface::Service> expected = {
      {"web", entry("web", 80, true)}, {"admin", entry("admin", 6001, false, true)}};
  EXPECT_EQ(surface.services, expected);
}

TEST(RoutingFingerprint, IsTheHashOfTheCanonicalSurface) {
  // Golden: SHA-256 of {"services":{"api":{...},"web":{...}},"slug":"shop"} with sorted keys.
  EXPECT_EQ(routingFingerprint(shop()).hex,
            "eb39a21fbec8d57aa6c978c2b411580758cefcde420e4dbdc7fa413169f295fb");
  EXPECT_EQ(routingFingerprint(RoutingSurface{}).hex,
            "d8bb576872842519ea3e5e49d7e21510a8ce619e70bcc49ec4c59d2202898366");
  EXPECT_EQ(routingFingerprint(json(shop()).get<RoutingSurface>()), routingFingerprint(shop()));
}

TEST(RoutingSurface, ValidityOfASurfaceReadBack) {
  const std::pair<RoutingSurface, bool> cases[] = {
      {shop(), true},
      {RoutingSurface{"Shop", {}}, false},
      {RoutingSurface{std::nullopt, {{"web", entry("web", 0)}}}, false},
      {RoutingSurface{std::nullopt, {{"web", entry("web", 65536)}}}, false},
      {RoutingSurface{std::nullopt, {{"web", entry("web", 65535)}, {"api", entry("api", 1)}}},
       true},
      {RoutingSurface{std::nullopt,
                      {{"web", entry("web", 80, true)}, {"api", entry("api", 81, true)}}},
       false},
      {RoutingSurface{std::nullopt, {{"web", entry("We", 80)}}}, false},
  };
  for (const auto& [surface, valid] : cases) {
    SCOPED_TRACE(json(surface).dump());
    EXPECT_EQ(surface.isValid(), valid);
  }
}

TEST(RoutingSurface, ReadsEachServiceOnItsOwn) {
  const auto surface = json::parse(R"({"slug": 7, "services": {
      "web": {"label": "web", "port": 3000},
      "api": {"label": "api", "port": 40.5},
      "db": {"port": 5432},
      "ui": {"label": "ui", "port": 5173, "primary": "yes", "preserveHost": true}}})")
                           .get<RoutingSurface>();
  const std::map<std::string, RoutingSurface::Service> expected = {
      {"web", entry("web", 3000)}, {"ui", entry("ui", 5173, false, true)}};
  EXPECT_EQ(surface.slug, std::nullopt);
  EXPECT_EQ(surface.services, expected);
  EXPECT_ANY_THROW(json::parse(R"({"slug": "shop"})").get<RoutingSurface>());
}

TEST(RoutingDiff, HostLinesNameTheServiceAndItsPort) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"api.shop.test", "api :4000 \u00b7 preserves Host"},
      {"front.shop.test", "web :3000"},
      {"shop.test", "web :3000"},
  };
  EXPECT_EQ(RoutingDiff::hostLines("shop", shop().services), expected);
}

TEST(RoutingDiff, ChangesHostByHost) {
  using Change = RoutingDiff::Change;
  RoutingSurface movedPort = shop();
  movedPort.services.at("web").port = 3001;
  RoutingSurface relabelled = shop();
  relabelled.services.at("api").label = "backend";
  RoutingSurface preserving = shop();
  preserving.services.at("web").preserveHost = true;
  RoutingSurface newPrimary = shop();
  newPrimary.services.at("web").primary = false;
  newPrimary.services.at("api").primary = true;
  struct Case {
    const char* name;
    std::optional<RoutingSurface> approved;
    RoutingSurface current;
    RoutingDiff expected;
  };
  const Case cases[] = {
      {"equal", shop(), shop(), {{}, false}},
      {"port change",
       shop(),
       movedPort,
       {{Change{"front.shop.test", "web :3000", "web :3001"},
         Change{"shop.test", "web :3000", "web :3001"}},
        false}},
      {"label change",
       shop(),
       relabelled,
       {{Change{"api.shop.test", "api :4000 \u00b7 preserves Host", std::nullopt},
         Change{"backend.shop.test", std::nullopt, "api :4000 \u00b7 preserves Host"}},
        false}},
      {"preserves Host",
       shop(),
       preserving,
       {{Change{"front.shop.test", "web :3000", "web :3000 \u00b7 preserves Host"},
         Change{"shop.test", "web :3000", "web :3000 \u00b7 preserves Host"}},
        false}},
      {"new primary",
       shop(),
       newPrimary,
       {{Change{"shop.test", "web :3000", "api :4000 \u00b7 preserves Host"}}, false}},
      {"initial approval",
       std::nullopt,
       RoutingSurface{"shop", {{"web", entry("web", 3000)}}},
       {{Change{"web.shop.test", std::nullopt, "web :3000"}}, true}},
      {"empty current", std::nullopt, RoutingSurface{}, {{}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoutingDiff::of(c.approved, c.current, "shop"), c.expected);
  }
}

TEST(RoutingDiff, EachSideUsesItsOwnSlugElseTheGivenOne) {
  const RoutingSurface unnamed{std::nullopt, {{"web", entry("web", 3000)}}};
  const RoutingSurface named{"blog", {{"web", entry("web", 3000)}}};
  const RoutingDiff diff = RoutingDiff::of(unnamed, named, "shop");
  ASSERT_EQ(diff.changes.size(), 2u);
  EXPECT_EQ(diff.changes[0].host, "web.blog.test");
  EXPECT_EQ(diff.changes[1].host, "web.shop.test");
  EXPECT_EQ(json(diff).get<RoutingDiff>(), diff);
  EXPECT_FALSE(json::parse(R"({"changes": []})").get<RoutingDiff>().isInitial);
}

}  // namespace
}  // namespace pierwick
