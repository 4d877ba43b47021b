// The variables services get, the port warnings of a worktree copy, and local address guesses.
#include <gtest/gtest.h>

#include "core/config/domain_naming.h"
#include "core/domains/address_guess.h"
#include "core/domains/port_warnings.h"
#include "core/domains/worktree_environment.h"
#include "core/domains/worktree_ports.h"

namespace pierwick {
namespace {

using WorktreeEnvironment::Variables;

TEST(WorktreeEnvironment, CaseMappingFollowsUnicodeNotTheCLocale) {
  const std::pair<std::string_view, std::string_view> variables[] = {
      {"web", "WEB"},
      {"api-server", "API_SERVER"},
      {"my.worker 2", "MY_WORKER_2"},
      {"stra\u00dfe", "STRASSE"},
      {"\u00e9", "_"},
      {"\u0131d", "ID"},
      {"\u212a", "_"},
  };
  for (const auto& [name, variable] : variables) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WorktreeEnvironment::variableName(name), variable);
  }
  // Slugs lower-case the same way: U+0130 is "i" with a combining dot, the Kelvin sign a "k".
  EXPECT_EQ(DomainNaming::slug("\u0130stanbul"), "i-stanbul");
  EXPECT_EQ(DomainNaming::slug("\u212aelvin"), "kelvin");
}

ServiceConfig declared(std::string name, std::vector<int> ports) {
  ServiceConfig service(std::move(name), "run");
  service.ports = std::move(ports);
  return service;
}

ServiceConfig routed(std::string name, int port) {
  ServiceConfig service(std::move(name), "run");
  service.health =
      HealthCheckSpec{.kind = HTTPCheck{"http://localhost:" + std::to_string(port) + "/"}};
  return service;
}

TEST(WorktreeEnvironment, EveryServiceLearnsEveryPort) {
  ServiceConfig db("db", "postgres");
  db.health = HealthCheckSpec{.kind = TCPCheck{"127.0.0.1", 5432}};
  const AppConfig config(
      "Shop", {declared("web", {3000}), routed("api", 4000), db, ServiceConfig("worker", "run")});
  const auto variables = WorktreeEnvironment::make(config, 0, std::nullopt);
  const Variables shared = {
      {"PIERWICK_PORT_OFFSET", "0"},      {"PIERWICK_PORT_WEB", "3000"},
      {"PIERWICK_PORT_WEB_3000", "3000"}, {"PIERWICK_PORT_API", "4000"},
      {"PIERWICK_PORT_API_4000", "4000"}, {"PIERWICK_LOCAL_URL_API", "http://localhost:4000"},
      {"PIERWICK_PORT_DB", "5432"},       {"PIERWICK_PORT_DB_5432", "5432"}};
  EXPECT_EQ(variables.at("worker"), shared);
  Variables web = shared;
  web["PORT"] = "3000";
  EXPECT_EQ(variables.at("web"), web);
  EXPECT_EQ(variables.at("db").at("PORT"), "5432");
}

TEST(WorktreeEnvironment, AWorktreeNamesPortsByTheMainCheckouts) {
  const AppConfig config("Shop", {declared("web", {3100})});
  const Variables web = WorktreeEnvironment::make(config, 100, "feat").at("web");
  EXPECT_EQ(web.at("PIERWICK_PORT_OFFSET"), "100");
  EXPECT_EQ(web.at("PIERWICK_WORKTREE"), "feat");
  EXPECT_EQ(web.at("PIERWICK_PORT_WEB_3000"), "3100");
  EXPECT_EQ(web.at("PORT"), "3100");
}

TEST(WorktreeEnvironment, CollidingNamesGetNoVariablesButOneWarning) {
  const AppConfig config(
      "Shop", {routed("api-server", 4000), routed("api_server", 4001), declared("web", {3000})});
  const auto variables = WorktreeEnvironment::make(config, 0, std::nullopt);
  for (const char* name : {"api-server", "api_server"}) {
    SCOPED_TRACE(name);
    const Variables& own = variables.at(name);
    EXPECT_FALSE(own.contains("PIERWICK_PORT_API_SERVER"));
    EXPECT_FALSE(own.contains("PIERWICK_PORT_API_SERVER_4000"));
    EXPECT_FALSE(own.contains("PIERWICK_LOCAL_URL_API_SERVER"));
    EXPECT_TRUE(own.contains("PIERWICK_PORT_WEB"));
  }
  EXPECT_EQ(variables.at("api-server").at("PORT"), "4000");
  EXPECT_EQ(variables.at("api_server").at("PORT"), "4001");
  const PortWarning collision{std::nullopt,
                              "api-server and api_server map to the same variable name, so they "
                              "get no PIERWICK_PORT_API_SERVER variables; rename one"};
  EXPECT_EQ(PortWarnings::evaluate(config, 0, variables, variables, {}),
            std::vector<PortWarning>{collision});
}

TEST(PortWarnings, FindsALocalPortAsTheSearchWould) {
  const std::set<int> ports = {3000, 4000};
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"http://localhost:3000/x", 3000},
      {"LOCALHOST:3000", 3000},
      {"http://[::1]:4000", 4000},
      {"127.0.0.1:5000 then 127.0.0.1:4000", 4000},
      {"localhost:30001", std::nullopt},  // five digits are read, and 30001 is no port of ours
      {"localhost:300000", std::nullopt},
      {"localhost: 3000", std::nullopt},
      {"13000", std::nullopt},
      {"localhost:localhost:3000", 3000},
      {"", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PortWarnings::firstLocalPort(text, ports), port);
  }
  EXPECT_EQ(PortWarnings::firstLocalPort(std::string(1 << 20, 'l') + "localhost:3000", ports),
            3000);
}

TEST(PortWarnings, PointsAtWhatStillUsesTheMainCheckoutsPorts) {
  ServiceConfig web = declared("web", {3000});
  web.stop.command = "kill-port 3000 13000";
  ServiceConfig api = declared("api", {4000});
  api.stop.command = "kill-port 13000";
  ServiceConfig worker("worker", "run");
  worker.health = HealthCheckSpec{.kind = ShellCheck{"curl -f localhost:4000"}};
  const AppConfig config = *WorktreePorts::shiftConfig(AppConfig("Shop", {web, api, worker}), 100);
  const auto provided = WorktreeEnvironment::make(config, 100, "feat");
  auto resolved = provided;
  resolved["web"]["PORT"] = "3000";
  resolved["web"]["API_URL"] = "http://localhost:4000/graphql";
  resolved["web"]["INHERITED_URL"] = "http://localhost:4000/";
  resolved["api"]["DEBUG_URL"] = "LOCALHOST:3000";
  const Variables inherited = {{"INHERITED_URL", "http://localhost:4000/"}};

  const std::vector<PortWarning> expected = {
      {"web", "PORT=3000 comes from the config; this worktree's port is 3100"},
      {"web",
       "API_URL points at 4000 (api in the main checkout) \u2014 use $PIERWICK_LOCAL_URL_API"},
      {"web", "the stop command mentions 3000 \u2014 use $PORT"},
      {"api",
       "DEBUG_URL points at 3000 (web in the main checkout) \u2014 use $PIERWICK_LOCAL_URL_WEB"},
      {"worker", "the health check mentions 4000 \u2014 use $PORT"},
  };
  EXPECT_EQ(PortWarnings::evaluate(config, 100, provided, resolved, inherited), expected);
  EXPECT_TRUE(PortWarnings::evaluate(AppConfig("Shop", {web}), 0, {}, resolved, {}).empty());
}

TEST(AddressGuess, GuessesOnlyFromOneUnambiguousPort) {
  using AddressGuess::ObservedService;
  const ObservedService web{"web", true, std::vector<int>{3000}, false};
  const ObservedService api{"api", true, std::vector<int>{4000}, false};
  const ObservedService twoPorts{"web", true, std::vector<int>{3000, 3001}, false};
  const ObservedService shellChecked{"web", true, std::vector<int>{3000}, true};
  const ObservedService stopped{"web", false, std::vector<int>{3000}, false};
  const ObservedService unmeasured{"web", true, std::nullopt, false};
  const ObservedService idle{"db", true, std::vector<int>{}, false};
  const std::pair<std::vector<ObservedService>, std::optional<int>> cases[] = {
      {{web}, 3000},
      {{web, idle}, 3000},
      {{web, api}, std::nullopt},
      {{twoPorts}, std::nullopt},
      {{shellChecked}, std::nullopt},
      {{stopped}, std::nullopt},
      {{unmeasured}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [services, port] : cases) {
    EXPECT_EQ(AddressGuess::appAddress(services), port);
  }
  EXPECT_EQ(AddressGuess::serviceAddress({api, web}, "web"), 3000);
  EXPECT_EQ(AddressGuess::serviceAddress({stopped, web}, "web"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
