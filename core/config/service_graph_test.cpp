#include "core/config/service_graph.h"

#include <gtest/gtest.h>

#include "core/config/config_test_support.h"
#include "core/config/dependency_graph.h"

namespace pierwick {
namespace {

using test::decodeDocument;
using test::located;
using Messages = std::vector<std::string>;

// The graph issues of a document whose services section is `services`.
Messages graphIssues(std::string_view services) {
  const auto decoded = decodeDocument(fmt::format("name: x\nservices:\n{}", services));
  EXPECT_TRUE(decoded.context.issues.empty()) << located(decoded.context.issues).front();
  if (!decoded.config) {
    return {"no configuration"};
  }
  return located(
      serviceGraphIssues(*decoded.config, decoded.context.keyLocations, "pierwick.yaml"));
}

TEST(ServiceGraphIssues, Table) {
  const std::pair<const char*, Messages> cases[] = {
      {"  web: {command: a, depends_on: [db, cache]}\n  db: {command: b}\n",
       {"3:38 services.web.depends_on: service 'web' depends on unknown service 'cache'"}},
      {"  a: {command: x, depends_on: a}\n",
       {"3:3 services.a.depends_on: dependency cycle: a → a"}},
      {"  a: {command: x, depends_on: b}\n  b: {command: x, depends_on: c}\n"
       "  c: {command: x, depends_on: a}\n",
       {"3:3 services.a.depends_on: dependency cycle: a → b → c → a"}},
      {"  a: {command: x, depends_on: b}\n  b: {command: x, depends_on: [a, c]}\n"
       "  c: {command: x, depends_on: [b, ghost]}\n",
       {"5:35 services.c.depends_on: service 'c' depends on unknown service 'ghost'",
        "3:3 services.a.depends_on: dependency cycle: a → b → a",
        "4:3 services.b.depends_on: dependency cycle: b → c → b"}},
      // Primary services need an HTTP port: a local plain-http check or a domain port.
      {"  a: {command: x, primary: true, health: {http: 'http://localhost/'}}\n", {}},
      {"  a: {command: x, primary: true, health: {http: 'https://localhost:3000/'}}\n",
       {"3:28 services.a.primary: primary service 'a' has no HTTP port (add an http health check "
        "or domain.port)"}},
      {"  a: {command: x, primary: true, health: {tcp: 3000}}\n",
       {"3:28 services.a.primary: primary service 'a' has no HTTP port (add an http health check "
        "or domain.port)"}},
      {"  a: {command: x, primary: true, ports: [3000], domain: {port: 3000}}\n", {}},
      {"  a: {command: x, primary: true, domain: false, health: {http: 'http://localhost'}}\n",
       {"3:28 services.a.primary: primary service 'a' has no HTTP port (add an http health check "
        "or domain.port)"}},
      {"  a: {command: x, primary: true, domain: {port: 1}, ports: [1]}\n"
       "  b: {command: x, primary: true}\n  c: {command: x, primary: true}\n",
       {"4:28 services.b.primary: only one service can be primary",
        "5:28 services.c.primary: only one service can be primary"}},
      // Domain ports and labels.
      {"  a: {command: x, ports: [8080], domain: {port: 3000}}\n",
       {"3:42 services.a.domain.port: domain.port 3000 is not one of the service's ports"}},
      {"  web: {command: x, ports: [1], domain: {name: shop, port: 1}}\n"
       "  store: {command: x, ports: [2], domain: {name: shop, port: 2}}\n",
       {"4:43 services.store.domain: domain label 'shop' is already used by service 'web'"}},
      {"  api: {command: x, health: {http: 'http://localhost:1'}}\n"
       "  other: {command: x, domain: api, health: {http: 'http://127.0.0.1:2'}}\n",
       {"4:31 services.other.domain: domain label 'api' is already used by service 'api'"}},
      {"  a: {command: x, domain: api}\n  b: {command: x, domain: api}\n", {}},
  };
  for (const auto& [services, issues] : cases) {
    SCOPED_TRACE(services);
    EXPECT_EQ(graphIssues(services), issues);
  }
}

TEST(ServiceGraphIssues, FallsBackToTheServiceKeyThenTheTopOfTheBaseFile) {
  AppConfig config("x", {ServiceConfig("web", "a")});
  config.services[0].dependsOn = {"ghost"};
  EXPECT_EQ(
      located(serviceGraphIssues(config, {}, "pierwick.yaml")),
      Messages{"1:1 services.web.depends_on: service 'web' depends on unknown service 'ghost'"});
  EXPECT_EQ(
      serviceGraphIssues(config, {{"services.web", {"pierwick.local.yaml", 4, 2}}}, "pierwick.yaml")
          .front()
          .location,
      (SourceLocation{"pierwick.local.yaml", 4, 2}));
  EXPECT_TRUE(serviceGraphIssues(AppConfig("x", {}), {}, "pierwick.yaml").empty());
}

// Services that all need each other: one issue for each cycle the graph keeps, no more, each
// naming its whole cycle.
TEST(ServiceGraphIssues, ReportsOnlyTheFirstCyclesOfServicesThatAllNeedEachOther) {
  constexpr int count = 120;
  std::string services;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> needs;
    for (int step = 1; step < count; ++step) {
      needs.push_back(fmt::format("s{}", (i + step) % count));
    }
    services += fmt::format("  s{}: {{command: x, depends_on: [{}]}}\n", i, fmt::join(needs, ", "));
  }
  std::vector<std::string> firstCycle;
  for (int i = 0; i < count; ++i) {
    firstCycle.push_back(fmt::format("s{}", i));
  }
  firstCycle.push_back("s0");

  const Messages issues = graphIssues(services);

  ASSERT_EQ(issues.size(), DependencyGraph::maxCycles);
  EXPECT_EQ(issues.front(), fmt::format("3:3 services.s0.depends_on: dependency cycle: {}",
                                        fmt::join(firstCycle, " \u2192 ")));
}

}  // namespace
}  // namespace pierwick
