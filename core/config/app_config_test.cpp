#include "core/config/app_config.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(StopSignal, NamesAndLinuxNumbers) {
  EXPECT_EQ(stopSignalFromName("usr1"), StopSignal::usr1);
  EXPECT_EQ(signalNumber(StopSignal::usr1), 10);
  EXPECT_EQ(stopSignalFromName("SIGusr2"), StopSignal::usr2);
  EXPECT_EQ(signalNumber(StopSignal::usr2), 12);
  for (const char* name : {"term", "Term", "sigterm", "SIGTERM"}) {
    EXPECT_EQ(stopSignalFromName(name), StopSignal::term) << name;
  }
  EXPECT_EQ(stopSignalFromName("15"), std::nullopt);
  EXPECT_EQ(stopSignalFromName("TERMINATE"), std::nullopt);
  // Text to case is exact.
  EXPECT_EQ(parseStopSignal("SIGTERM"), StopSignal::term);
  EXPECT_EQ(parseStopSignal("sigterm"), std::nullopt);
  EXPECT_EQ(parseRestartPolicyKind("On-Failure"), std::nullopt);
  EXPECT_EQ(parseShellMode("interactive-login"), ShellMode::interactiveLogin);
}

TEST(HTTPExpectation, AcceptsItsCodes) {
  struct Case {
    HTTPExpectation expectation;
    int code;
    bool accepted;
  };
  const Case cases[] = {
      {ExpectDefaultRange{}, 200, true},  {ExpectDefaultRange{}, 399, true},
      {ExpectDefaultRange{}, 199, false}, {ExpectDefaultRange{}, 400, false},
      {ExpectRange2xx{}, 299, true},      {ExpectRange2xx{}, 300, false},
      {ExpectCodes{{201}}, 200, false},   {ExpectCodes{{201}}, 201, true},
      {ExpectCodes{{}}, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(matches(c.expectation, c.code), c.accepted);
  }
}

TEST(HealthCheckKind, LocalPort) {
  const std::pair<HealthCheckKind, std::optional<int>> cases[] = {
      {HTTPCheck{"http://LOCALHOST:8080/health"}, 8080},
      {HTTPCheck{"http://127.0.0.1/"}, 80},
      {HTTPCheck{"https://[::1]/"}, 443},
      {HTTPCheck{"HTTPS://localhost/"}, 80},  // only the exact scheme https means 443
      {HTTPCheck{"http://example.com:8080/"}, std::nullopt},
      {HTTPCheck{"not a url"}, std::nullopt},
      {TCPCheck{"::1", 6379}, 6379},
      {TCPCheck{"db.local", 5432}, std::nullopt},
      {ShellCheck{"true"}, std::nullopt},
  };
  for (const auto& [kind, port] : cases) {
    SCOPED_TRACE(json(kind).dump());
    EXPECT_EQ(localPort(kind), port);
  }
}

TEST(ServiceConfig, KnownPortsAddTheHealthCheckPortOnce) {
  const auto withHealth = [](std::vector<int> ports, std::optional<HealthCheckKind> kind) {
    ServiceConfig service("web", "run");
    service.ports = std::move(ports);
    if (kind) {
      service.health = HealthCheckSpec{*kind};
    }
    return service.knownPorts();
  };
  EXPECT_EQ(withHealth({3000, 3001}, HTTPCheck{"http://localhost:3000"}),
            (std::vector<int>{3000, 3001}));
  EXPECT_EQ(withHealth({3000}, HTTPCheck{"http://localhost:5000"}), (std::vector<int>{3000, 5000}));
  EXPECT_EQ(withHealth({}, HTTPCheck{"https://127.0.0.1"}), (std::vector<int>{443}));
  EXPECT_EQ(withHealth({8080, 8080, 9090}, std::nullopt), (std::vector<int>{8080, 9090}));
  EXPECT_EQ(withHealth({9090, 8080}, TCPCheck{"localhost", 8080}), (std::vector<int>{9090, 8080}));
  EXPECT_EQ(withHealth({}, TCPCheck{"localhost", 5432}), (std::vector<int>{5432}));
  EXPECT_EQ(withHealth({1}, ShellCheck{"x"}), (std::vector<int>{1}));
}

TEST(ServiceConfigJSON, DefaultServiceHasItsFixedCanonicalText) {
  EXPECT_EQ(canonicalJSON(json(ServiceConfig("web", "npm run dev"))),
            R"({"command":"npm run dev","cwd":".","dependsOn":[],"domain":{"automatic":{}},)"
            R"("env":{},"name":"web","ports":[],"primary":false,)"
            R"("readyAfter":[0,2000000000000000000],)"
            R"("restart":{"initialBackoff":[0,1000000000000000000],)"
            R"("maxBackoff":[1,11553255926290448384],"maxRetries":5,"policy":"no"},)"
            R"("startTimeout":[6,9319535557742690304],)"
            R"("stop":{"signal":"SIGINT","timeout":[0,10000000000000000000]}})");
}

TEST(AppConfigJSON, RoundTripsAndLeavesOutWhatIsAbsent) {
  ServiceConfig web("web", "run");
  web.health = HealthCheckSpec{HTTPCheck{"http://localhost:3000", ExpectCodes{{200, 204}}}};
  web.domain = DomainCustom{"api", std::nullopt, false};
  web.stop.command = "stop it";
  web.shell = ShellMode::direct;
  AppConfig config("shop", {web, ServiceConfig("db", "postgres")});
  ActionConfig seed;
  seed.name = "seed";
  ActionCommand command;
  command.run = "rake db:seed";
  seed.kind = command;
  seed.confirm = ConfirmMessage{"Sure?"};
  seed.timeout = Duration::seconds(30);
  config.actions = {seed};
  config.actionIssues = {ConfigIssue{{"pierwick.yaml", 3, 5}, "actions.seed", "bad"}};

  const json encoded = config;
  EXPECT_EQ(encoded.at("services")[0].at("domain"),
            json::parse(R"({"custom":{"name":"api","preserveHost":false}})"));
  EXPECT_EQ(encoded.at("services")[0].at("health").at("kind").at("http").at("expect"),
            json::parse(R"({"codes":{"_0":[200,204]}})"));
  EXPECT_FALSE(encoded.at("services")[1].contains("health"));
  EXPECT_FALSE(encoded.at("services")[1].at("stop").contains("command"));
  for (const char* absent : {"description", "envFile", "domain"}) {
    EXPECT_FALSE(encoded.contains(absent)) << absent;
  }
  EXPECT_EQ(encoded.get<AppConfig>(), config);

  json withoutShell = encoded;
  withoutShell.erase("shell");
  EXPECT_ANY_THROW(withoutShell.get<AppConfig>());
}

TEST(ServiceDomainJSON, NeedsExactlyOneCase) {
  EXPECT_EQ(json(ServiceDomain{DomainDisabled{}}), json::parse(R"({"disabled":{}})"));
  EXPECT_EQ(json::parse(R"({"automatic":{},"other":1})").get<ServiceDomain>(),
            ServiceDomain{DomainAutomatic{}});
  for (const char* text : {R"({"automatic":{},"disabled":{}})", "{}"}) {
    try {
      (void)json::parse(text).get<ServiceDomain>();
      ADD_FAILURE() << text;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_ANY_THROW(json::parse(R"({"timeout":[0,1]})").get<StopSpec>());
}

TEST(AppConfig, DefaultsEqualityAndLookups) {
  const AppConfig config("x", {ServiceConfig("a", "1"), ServiceConfig("a", "2")});
  EXPECT_EQ(config.version, 1);
  EXPECT_EQ(config.shell, ShellMode::interactiveLogin);
  EXPECT_EQ(config.service("a")->command, "1");
  EXPECT_EQ(config.service("b"), nullptr);

  AppConfig reordered("x", {ServiceConfig("a", "2"), ServiceConfig("a", "1")});
  EXPECT_NE(config, reordered);
  EXPECT_EQ((ConfigIssue{{"pierwick.yaml", 3, 5}, "services.web", "bad thing"}).description(),
            "pierwick.yaml:3:5: bad thing");
}

}  // namespace
}  // namespace pierwick
