// Worktree port slots and shifted configurations: which slot fits, how URLs and configurations
// move, and that moving there and back changes nothing.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/sha256.h"
#include "core/domains/worktree_ports.h"
#include "core/trust/executable_surface.h"

namespace pierwick {
namespace {

using namespace WorktreePorts;

TEST(WorktreePorts, StepsOutsideTheirRangeAreTheDefault) {
  const std::pair<std::optional<int>, int> cases[] = {
      {std::nullopt, 100}, {0, 100}, {-5, 100}, {10001, 100}, {1, 1}, {10000, 10000}, {250, 250}};
  for (const auto& [stored, step] : cases) {
    EXPECT_EQ(normalizedStep(stored), step);
  }
}

std::vector<Sibling> siblingsIn(std::initializer_list<int> slots, std::int64_t port) {
  std::vector<Sibling> siblings;
  for (const int slot : slots) {
    siblings.push_back(Sibling{slot, {port + slot * 10000}});
  }
  return siblings;
}

TEST(WorktreePorts, FreeSlotIsTheLowestThatFits) {
  struct Case {
    const char* name;
    int step;
    Ports ports;
    Ports parent;
    std::vector<Sibling> siblings;
    std::optional<int> slot;
  };
  const Case cases[] = {
      {"slot 1 lands on a parent port", 100, {3000, 3100}, {3000, 3100}, {}, 2},
      {"step 1", 1, {3000}, {3000, 3001, 3002}, {}, 3},
      {"step 10000 fits six slots", 10000, {5000}, {5000}, {}, 1},
      {"and no seventh", 10000, {5000}, {5000}, siblingsIn({1, 2, 3, 4, 5, 6}, 5000), std::nullopt},
      {"a gap between siblings", 100, {3000}, {3000}, {Sibling{1, {8000}}, Sibling{3, {9000}}}, 2},
      {"a sibling on the next slot's port", 100, {3000}, {3000}, {Sibling{7, {3100}}}, 2},
      {"step 0 never moves off the parent", 0, {3000}, {3000}, {}, std::nullopt},
      {"no ports: the first slot", 100, {}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freeSlot(c.step, c.ports, c.parent, c.siblings), c.slot);
  }
}

TEST(WorktreePorts, SlotProblemsComeInOrder) {
  const std::vector<Sibling> siblings = {Sibling{3, {3300, 4200}}, Sibling{2, {4200, 5200}},
                                         Sibling{1, {9999}}};
  struct Case {
    int slot;
    int step;
    Ports ports;
    std::optional<SlotProblem> problem;
  };
  const Case cases[] = {
      {64, 100, {3000}, std::nullopt},
      {64, 1000, {1000, 2000}, Overflow{2000, 64000}},
      {64, 10000, {80}, Overflow{80, 640000}},
      {7, 10000, {5000, 3000}, Overflow{3000, 70000}},
      {1, 100, {2900, 4100}, ParentPort{3000}},
      {1, 1100, {3100}, SiblingPort{4200, 2}},
      {2, 1100, {2000}, SiblingPort{4200, 3}},
      {3, 100, {3000}, std::nullopt},  // the sibling in its own slot is this worktree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot * c.step);
    EXPECT_EQ(slotProblem(c.slot, c.step, c.ports, {3000, 3100}, siblings), c.problem);
  }
}

TEST(WorktreePorts, ShiftURLMovesOnlyThePortOfALocalURL) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://localhost/health", "http://localhost:180/health"},
      {"http://[::1]:5173/x?y#z", "http://[::1]:5273/x?y#z"},
      {"https://127.0.0.1/health", "https://127.0.0.1:543/health"},
      {"HTTP://ann:p%40ss@LOCALHOST:3000/a:b?c=localhost:1#f",
       "HTTP://ann:p%40ss@LOCALHOST:3100/a:b?c=localhost:1#f"},
      {"http://localhost:/x", "http://localhost:180/x"},
      {"//localhost:3000", "//localhost:3100"},
      {"http://localhost:65500/", "http://localhost:65500/"},
      {"https://example.com:8443/", "https://example.com:8443/"},
      {"localhost:3000", "localhost:3000"},
      {"http://local host:3000/", "http://local host:3000/"},
      {"", ""},
  };
  for (const auto& [url, shifted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(shiftURL(url, 100), shifted);
  }
  EXPECT_EQ(shiftURL("http://localhost:3100/", -100), "http://localhost:3000/");
  EXPECT_EQ(shiftURL("http://localhost:50/", -100), "http://localhost:50/");
}

AppConfig shopConfig() {
  ServiceConfig web("web", "npm run dev -- --port 3000");
  web.ports = {3000, 3001};
  web.health = HealthCheckSpec{.kind = HTTPCheck{"http://localhost:3000/health"}};
  web.domain = DomainCustom{"shop", 3002, false};
  ServiceConfig db("db", "postgres");
  db.health = HealthCheckSpec{.kind = TCPCheck{"127.0.0.1", 5432}};
  db.stop.command = "pg_ctl stop -p 5432";
  ServiceConfig remote("remote", "proxy");
  remote.health = HealthCheckSpec{.kind = TCPCheck{"db.example.com", 5432}};
  remote.domain = DomainCustom{"r", std::nullopt, true};
  ServiceConfig external("external", "curl");
  external.health = HealthCheckSpec{.kind = HTTPCheck{"https://example.com/health"}};
  AppConfig config("Shop", {web, db, remote, external});
  config.env = {{"PORT", "3000"}};
  return config;
}

TEST(WorktreePorts, ShiftConfigMovesEveryLocalPortAndNothingElse) {
  const AppConfig source = shopConfig();
  const AppConfig shifted = *shiftConfig(source, 100);
  const ServiceConfig& web = shifted.services[0];
  EXPECT_EQ(web.ports, (std::vector<int>{3100, 3101}));
  EXPECT_EQ(std::get<HTTPCheck>(web.health->kind).url, "http://localhost:3100/health");
  EXPECT_EQ(std::get<DomainCustom>(web.domain).port, 3102);
  EXPECT_EQ(web.command, "npm run dev -- --port 3000");
  EXPECT_EQ(std::get<TCPCheck>(shifted.services[1].health->kind).port, 5532);
  EXPECT_EQ(shifted.services[1].stop.command, "pg_ctl stop -p 5432");
  EXPECT_EQ(shifted.services[2], source.services[2]);
  EXPECT_EQ(shifted.services[3], source.services[3]);
  EXPECT_EQ(shifted.env, source.env);
  EXPECT_EQ(declaredPorts(source), (Ports{3000, 3001, 5432}));

  EXPECT_EQ(*shiftConfig(shifted, -100), source);
  EXPECT_EQ(*shiftConfig(source, 0), source);
  EXPECT_EQ(shiftConfig(source, 62600).error(), (Overflow{3000, 62600}));
  EXPECT_EQ(shiftConfig(source, -3000).error(), (Overflow{3000, -3000}));
}

TEST(WorktreePorts, ShiftingALoadedConfigKeepsItsTrustFingerprint) {
  LoadedConfig loaded{shopConfig(),
                      sha256Hex(canonicalJSON(json(shopConfig()))),
                      {"pierwick.yaml"},
                      0,
                      shopConfig()};
  const LoadedConfig shifted = *shiftLoadedConfig(loaded, 300);
  EXPECT_EQ(shifted.config, *shiftConfig(loaded.sourceConfig, 300));
  EXPECT_EQ(shifted.revisionHash, sha256Hex(canonicalJSON(json(shifted.config))));
  EXPECT_NE(shifted.revisionHash, loaded.revisionHash);
  EXPECT_EQ(shifted.portOffset, 300);
  EXPECT_EQ(ExecutableSurface::of(shifted).fingerprint(),
            ExecutableSurface::of(loaded).fingerprint());
  // From the source every time: shifting a shifted configuration does not add up.
  EXPECT_EQ(*shiftLoadedConfig(shifted, 300), shifted);
  EXPECT_EQ(*shiftLoadedConfig(shifted, 0), loaded);
}

}  // namespace
}  // namespace pierwick
