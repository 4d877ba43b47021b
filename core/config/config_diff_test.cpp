#include "core/config/config_diff.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Keys = std::vector<std::string>;

AppConfig shop() {
  AppConfig config("shop", {ServiceConfig("db", "postgres"), ServiceConfig("web", "npm start"),
                            ServiceConfig("worker", "node worker.js")});
  config.services[1].dependsOn = {"db", "worker"};
  config.services[1].ports = {3000, 3001};
  config.services[1].env = {{"A", "1"}, {"B", "2"}};
  return config;
}

TEST(ConfigDiff, NamesTheKeysThatChangedInTheFilesOrder) {
  struct Case {
    const char* what;
    void (*edit)(AppConfig&);
    ConfigDiff expected;
  };
  const Case cases[] = {
      {"nothing", [](AppConfig&) {}, {}},
      {"services moved", [](AppConfig& c) { std::swap(c.services[0], c.services[2]); }, {}},
      {"only an action", [](AppConfig& c) { c.actions.push_back(ActionConfig{}); }, {}},
      {"a service renamed",
       [](AppConfig& c) { c.services[2].name = "jobs"; },
       {{"jobs"}, {"worker"}, {}, {}}},
      {"command and cwd, edited in any order",
       [](AppConfig& c) {
         c.services[1].cwd = "web";
         c.services[1].command = "npm run dev";
       },
       {{}, {}, {{"web", Keys{"command", "cwd"}}}, {}}},
      {"depends_on and ports reordered",
       [](AppConfig& c) {
         c.services[1].dependsOn = {"worker", "db"};
         c.services[1].ports = {3001, 3000};
       },
       {{}, {}, {{"web", Keys{"depends_on", "ports"}}}, {}}},
      {"a duration written in another unit",
       [](AppConfig& c) { c.services[0].readyAfter = Duration::milliseconds(2000); },
       {}},
      {"an env value changed",
       [](AppConfig& c) { c.services[1].env["B"] = "3"; },
       {{}, {}, {{"web", Keys{"env"}}}, {}}},
      {"an env name replaced",
       [](AppConfig& c) {
         c.services[1].env = {{"A", "1"}, {"C", "2"}};
       },
       {{}, {}, {{"web", Keys{"env"}}}, {}}},
      {"an env file added to a service and to the app",
       [](AppConfig& c) {
         c.services[0].envFile = ".env";
         c.envFile = ".env";
       },
       {{}, {}, {{"db", Keys{"env_file"}}}, {"env_file"}}},
      {"the version first among app fields",
       [](AppConfig& c) {
         c.domain = "shop";
         c.version = 2;
       },
       {{}, {}, {}, {"version", "domain"}}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    AppConfig updated = shop();
    testCase.edit(updated);
    EXPECT_EQ(ConfigDiff::between(shop(), updated), testCase.expected);
  }
}

TEST(ConfigDiff, ComparesCanonicallyEquivalentTextsAsEqual) {
  AppConfig precomposed = shop();
  AppConfig decomposed = shop();
  precomposed.name = "caf\u00e9";
  decomposed.name = "cafe\u0301";
  precomposed.services[0].name = "caf\u00e9";
  decomposed.services[0].name = "cafe\u0301";
  precomposed.services[1].env["\u00c5"] = "caf\u00e9";
  decomposed.services[1].env["A\u030a"] = "cafe\u0301";
  EXPECT_TRUE(ConfigDiff::between(precomposed, decomposed).empty());
}

TEST(ConfigDiff, ListsAddedServicesInTheNewOrderAndRemovedInTheOld) {
  AppConfig updated = shop();
  updated.services.erase(updated.services.begin());
  updated.services.insert(updated.services.begin() + 1, ServiceConfig("cache", "redis-server"));
  updated.services.insert(updated.services.begin(), ServiceConfig("assets", "vite"));
  const ConfigDiff diff = ConfigDiff::between(shop(), updated);
  EXPECT_EQ(diff.addedServices, (Keys{"assets", "cache"}));
  EXPECT_EQ(diff.removedServices, (Keys{"db"}));

  AppConfig withoutHealth = shop();
  withoutHealth.services[0].health = HealthCheckSpec{};
  EXPECT_EQ(ConfigDiff::serviceChanges(withoutHealth.services[0], shop().services[0]),
            (Keys{"health"}));
}

TEST(ConfigDiff, JSONKeepsEveryKeyAndRoundTrips) {
  EXPECT_EQ(
      canonicalJSON(json(ConfigDiff{})),
      R"({"addedServices":[],"changedAppFields":[],"changedServices":{},"removedServices":[]})");
  const ConfigDiff diff{{"a"}, {"b"}, {{"web", {"command", "cwd"}}}, {"name"}};
  EXPECT_EQ(json::parse(json(diff).dump()).get<ConfigDiff>(), diff);
  EXPECT_THROW(json::parse(R"({"addedServices":[],"removedServices":[],"changedServices":{}})")
                   .get<ConfigDiff>(),
               DecodeError);
}

}  // namespace
}  // namespace pierwick
