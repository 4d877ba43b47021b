#include "core/config/service_decoder.h"

#include <gtest/gtest.h>

#include "core/config/config_test_support.h"

namespace pierwick {
namespace {

using test::decodeDocument;
using test::located;
using test::messages;
using Messages = std::vector<std::string>;

// A document whose one service, web, has the command run and then `keys` (a flow mapping body).
test::Decoded web(std::string_view keys) {
  return decodeDocument(fmt::format("name: x\nservices:\n  web: {{command: run, {}}}\n", keys));
}

const ServiceConfig& theService(const test::Decoded& decoded) {
  static const ServiceConfig none;
  if (!decoded.config || decoded.config->services.empty()) {
    ADD_FAILURE() << "no service";
    return none;
  }
  return decoded.config->services.front();
}

TEST(DecodeService, NamesKeysAndRequiredCommand) {
  const auto decoded = decodeDocument(
      "name: x\nservices:\n  Web: {command: a}\n  9web: {command: a}\n  web_api-2: {command: a}\n"
      "  text: hello\n  nocommand: {cwd: x}\n  nullcommand: {command: }\n  bad: {comand: a}\n");
  ASSERT_TRUE(decoded.config);
  std::vector<std::string> names;
  for (const ServiceConfig& service : decoded.config->services) {
    names.push_back(service.name);
  }
  EXPECT_EQ(names, (Messages{"Web", "9web", "web_api-2", "nocommand", "nullcommand", "bad"}));
  EXPECT_EQ(decoded.config->service("nocommand")->command, "");
  EXPECT_EQ(located(decoded.context.issues),
            (Messages{
                "3:3 services.Web: invalid service name 'Web' (use lowercase letters, digits, '-' "
                "and '_', starting with a letter or digit)",
                "6:9 services.text: 'services.text' must be a mapping",
                "7:3 services.nocommand.command: service 'nocommand' is missing required key "
                "'command'",
                "8:3 services.nullcommand.command: service 'nullcommand' is missing required key "
                "'command'",
                "9:9 services.bad.comand: unknown key 'comand' (did you mean 'command'?)",
                "9:3 services.bad.command: service 'bad' is missing required key 'command'",
            }));
  for (const char* name : {"-web", "_web", "w.b", "wéb", ""}) {
    EXPECT_FALSE(isValidServiceName(name)) << name;
  }
}

TEST(DecodeService, DependenciesAndPorts) {
  auto decoded = web("depends_on: [db, {x: 1}, cache], ports: [3000, \"3001\", 0, 70000, http]");
  const ServiceConfig& service = theService(decoded);
  EXPECT_EQ(service.dependsOn, (Messages{"db", "cache"}));
  EXPECT_EQ(service.ports, (std::vector<int>{3000, 3001}));
  EXPECT_EQ(messages(decoded.context.issues),
            (Messages{"'services.web.depends_on' must be a string",
                      "'services.web.ports' must be between 1 and 65535, got 0",
                      "'services.web.ports' must be between 1 and 65535, got 70000",
                      "'services.web.ports' must be an integer"}));
  EXPECT_EQ(decoded.context.keyLocations.at("services.web.depends_on[0]").column, 36);
  EXPECT_EQ(decoded.context.keyLocations.at("services.web.depends_on[1]").column, 48);
  EXPECT_FALSE(decoded.context.keyLocations.contains("services.web.depends_on[2]"));

  EXPECT_EQ(theService(web("depends_on: db, ports: 3000")).dependsOn, Messages{"db"});
  EXPECT_EQ(theService(web("depends_on: db, ports: 3000")).ports, std::vector<int>{3000});
}

TEST(DecodeService, HealthChecks) {
  struct Case {
    const char* health;
    std::optional<HealthCheckKind> kind;
    Messages issues;
  };
  const std::string h = "services.web.health";
  const Case cases[] = {
      {"{http: 'HTTP://localhost:3000/health'}",
       HTTPCheck{"HTTP://localhost:3000/health", ExpectDefaultRange{}},
       {}},
      {"{http: 'http://a', expect: 2XX}", HTTPCheck{"http://a", ExpectRange2xx{}}, {}},
      {"{http: 'http://a', expect: 204}", HTTPCheck{"http://a", ExpectCodes{{204}}}, {}},
      {"{http: 'http://a', expect: [200, 302]}",
       HTTPCheck{"http://a", ExpectCodes{{200, 302}}},
       {}},
      {"{http: 'http://a', expect: [200, 700]}",
       HTTPCheck{"http://a", ExpectDefaultRange{}},
       {"'" + h + ".expect' must be between 100 and 599, got 700"}},
      {"{http: 'http://a', expect: []}", HTTPCheck{"http://a", ExpectDefaultRange{}}, {}},
      {"{http: 'localhost:3000'}",
       std::nullopt,
       {"'" + h + ".http' must be an http:// or https:// URL with a host (got 'localhost:3000')"}},
      {"{http: 'http:///x'}",
       std::nullopt,
       {"'" + h + ".http' must be an http:// or https:// URL with a host (got 'http:///x')"}},
      {"{http: 'http://a', tcp: 5432}",
       std::nullopt,
       {"'" + h + "' must have exactly one of http, tcp or shell (found http, tcp)"}},
      {"{interval: 5s}", std::nullopt, {"'" + h + "' needs exactly one of http, tcp or shell"}},
      {"{http: , interval: 5s}",
       std::nullopt,
       {"'" + h + "' needs exactly one of http, tcp or shell"}},
      {"{tcp: 5432}", TCPCheck{"127.0.0.1", 5432}, {}},
      {"{tcp: 'db.local:5432'}", TCPCheck{"db.local", 5432}, {}},
      {"{tcp: '[::1]:5432'}", TCPCheck{"[::1]", 5432}, {}},
      {"{tcp: '::1:5432'}", TCPCheck{"::1", 5432}, {}},
      {"{tcp: ':5432'}", std::nullopt, {"'" + h + ".tcp' has an empty host"}},
      {"{tcp: localhost}",
       std::nullopt,
       {"'" + h + ".tcp' must be a port (1\u201365535) or \"host:port\" (got 'localhost')"}},
      {"{tcp: [1]}", std::nullopt, {"'" + h + ".tcp' must be a port or \"host:port\""}},
      {"{tcp: 5432, expect: }",
       TCPCheck{"127.0.0.1", 5432},
       {"'expect' is only valid for http health checks"}},
      {"{shell: 'pg_isready'}", ShellCheck{"pg_isready"}, {}},
      {"{shell: ' '}", std::nullopt, {"'" + h + ".shell' must not be empty"}},
      {"{tcp: x, interval: 1, timeout: 2, retries: 0, start_period: 3}",
       std::nullopt,
       {"'" + h + ".tcp' must be a port (1\u201365535) or \"host:port\" (got 'x')",
        "'" + h + ".interval' must be a duration like 500ms, 5s or 2m",
        "'" + h + ".timeout' must be a duration like 500ms, 5s or 2m",
        "'" + h + ".retries' must be between 1 and 1000, got 0",
        "'" + h + ".start_period' must be a duration like 500ms, 5s or 2m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health);
    const auto decoded = web(fmt::format("health: {}", c.health));
    const ServiceConfig& service = theService(decoded);
    if (c.kind) {
      ASSERT_TRUE(service.health);
      EXPECT_EQ(service.health->kind, *c.kind);
    } else {
      EXPECT_FALSE(service.health);
    }
    EXPECT_EQ(messages(decoded.context.issues), c.issues);
  }

  const auto timed =
      web("health: {tcp: 1, interval: 1s, timeout: 500ms, retries: 7, start_period: 1m}");
  EXPECT_EQ(theService(timed).health,
            (HealthCheckSpec{TCPCheck{"127.0.0.1", 1}, Duration::seconds(1),
                             Duration::milliseconds(500), 7, Duration::seconds(60)}));
}

TEST(DecodeService, RestartAndStopRules) {
  struct Case {
    const char* keys;
    RestartSpec restart;
    StopSpec stop;
    Messages issues;
  };
  const auto restart = [](RestartPolicyKind policy, int retries = 5, int initial = 1,
                          int max = 30) {
    return RestartSpec{policy, retries, Duration::seconds(initial), Duration::seconds(max)};
  };
  const auto stop = [](StopSignal signal, std::optional<std::string> command = std::nullopt,
                       int timeout = 10) {
    return StopSpec{std::move(command), signal, Duration::seconds(timeout)};
  };
  const std::string r = "services.web.restart";
  const std::string s = "services.web.stop";
  const Case cases[] = {
      {"restart: on-failure", restart(RestartPolicyKind::onFailure), stop(StopSignal::int_), {}},
      {"restart: On-Failure",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"'" + r + "' must be one of no, on-failure, always (got 'On-Failure')"}},
      {"restart: {max_retries: 0}", restart(RestartPolicyKind::no, 0), stop(StopSignal::int_), {}},
      {"restart: {policy: always, backoff: {initial: 2s, max: 1m}}",
       restart(RestartPolicyKind::always, 5, 2, 60),
       stop(StopSignal::int_),
       {}},
      {"restart: {policy: sometimes}",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"'" + r + ".policy' must be one of no, on-failure, always (got 'sometimes')"}},
      {"restart: {backoff: 5s}",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"'" + r + ".backoff' must be a mapping"}},
      {"restart: {backoff: {min: 1s}}",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"unknown key 'min' (did you mean 'max'?)"}},
      {"stop: {signal: term}", restart(RestartPolicyKind::no), stop(StopSignal::term), {}},
      {"stop: {signal: sigquit, command: 'pkill x', timeout: 3s}",
       restart(RestartPolicyKind::no),
       stop(StopSignal::quit, "pkill x", 3),
       {}},
      {"stop: {signal: 15}",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"'" + s +
        ".signal' must be one of SIGINT, SIGTERM, SIGKILL, SIGHUP, SIGQUIT, SIGUSR1, "
        "SIGUSR2 (got '15')"}},
      {"stop: SIGTERM",
       restart(RestartPolicyKind::no),
       stop(StopSignal::int_),
       {"'" + s + "' must be a mapping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const auto decoded = web(c.keys);
    EXPECT_EQ(theService(decoded).restart, c.restart);
    EXPECT_EQ(theService(decoded).stop, c.stop);
    EXPECT_EQ(messages(decoded.context.issues), c.issues);
  }
}

TEST(DecodeService, Domains) {
  struct Case {
    const char* domain;
    ServiceDomain value;
    Messages issues;
  };
  const std::string labelProblem =
      "must be a domain label: lowercase letters, digits and '-', not starting or ending with "
      "'-', at most 63 characters";
  const std::string d = "services.web.domain";
  const Case cases[] = {
      {"false", DomainDisabled{}, {}},
      {"true", DomainAutomatic{}, {}},
      {"api", DomainCustom{"api", std::nullopt, false}, {}},
      {"Api", DomainAutomatic{}, {"'" + d + "' " + labelProblem + " (got 'Api')"}},
      {"True", DomainAutomatic{}, {"'" + d + "' " + labelProblem + " (got 'True')"}},
      {"{port: 8080}", DomainCustom{std::nullopt, 8080, false}, {}},
      {"{name: shop, port: 80, preserve_host: true}", DomainCustom{"shop", 80, true}, {}},
      {"{preserve_host: yes}", DomainCustom{}, {"'" + d + ".preserve_host' must be true or false"}},
      {"{}", DomainCustom{}, {}},
      {"[a]", DomainAutomatic{}, {"'" + d + "' must be a mapping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    const auto decoded = web(fmt::format("ports: [8080, 80], domain: {}", c.domain));
    EXPECT_EQ(theService(decoded).domain, c.value);
    EXPECT_EQ(messages(decoded.context.issues), c.issues);
    EXPECT_TRUE(decoded.context.keyLocations.contains(d));
  }
}

TEST(DecodeService, RemainingKeys) {
  const auto decoded =
      web("cwd: api, env: {A: 1}, env_file: .env, shell: login, ready_after: 500ms, "
          "start_timeout: 1m, primary: true");
  ServiceConfig expected("web", "run");
  expected.cwd = "api";
  expected.env = {{"A", "1"}};
  expected.envFile = ".env";
  expected.shell = ShellMode::login;
  expected.readyAfter = Duration::milliseconds(500);
  expected.startTimeout = Duration::seconds(60);
  expected.primary = true;
  EXPECT_EQ(theService(decoded), expected);
  EXPECT_TRUE(decoded.context.issues.empty());

  const auto refused = web("cwd: ' ', shell: bash, env_file: [], primary: yes, ready_after: 2");
  EXPECT_EQ(theService(refused), ServiceConfig("web", "run"));
  EXPECT_EQ(refused.context.issues.size(), 5u);
}

}  // namespace
}  // namespace pierwick
