#include "core/config/config_document.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/config/config_test_support.h"

namespace pierwick {
namespace {

using test::decodeDocument;
using test::located;
using Messages = std::vector<std::string>;

const std::filesystem::path testdata = PIERWICK_CONFIG_TESTDATA;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Loaded {
  std::optional<AppConfig> config;
  std::vector<ConfigIssue> issues;  // decoding first, then the graph checks
};

// Parses the fixture (and its overlay when there is one), decodes and checks the graph.
Loaded load(const std::string& fixture) {
  const std::string base = fixture + "/pierwick.yaml";
  const std::string local = fixture + "/pierwick.local.yaml";
  auto tree = ConfigNode::parse(readFile(testdata / base), base);
  if (const auto* issue = std::get_if<ConfigIssue>(&tree)) {
    return {std::nullopt, {*issue}};
  }
  ConfigNode root = std::get<ConfigNode>(tree);
  if (std::filesystem::exists(testdata / local)) {
    root = ConfigNode::merge(test::parseOrFail(readFile(testdata / local), local), root);
  }
  DecodeContext context;
  Loaded loaded{decodeConfigRoot(root, context), context.issues};
  if (loaded.config) {
    const auto graph = serviceGraphIssues(*loaded.config, context.keyLocations, base);
    loaded.issues.insert(loaded.issues.end(), graph.begin(), graph.end());
  }
  return loaded;
}

Messages descriptions(const std::vector<ConfigIssue>& issues) {
  Messages lines;
  for (const ConfigIssue& issue : issues) {
    lines.push_back(issue.description());
  }
  return lines;
}

TEST(ConfigDocument, GoldenIssuesOfAFaultyProject) {
  const Loaded loaded = load("faulty");
  const std::string f = "faulty/pierwick.yaml:";
  EXPECT_EQ(descriptions(loaded.issues),
            (Messages{
                f + "4:1: unknown key 'servcies' (did you mean 'services'?)",
                f + "2:10: unsupported config version 2 (expected 1)",
                f + "9:9: 'env.LIST' must be a plain value",
                f + "5:8: 'shell' must be one of interactive-login, login, direct (got 'bash')",
                f + "6:9: 'domain' must be a domain label: lowercase letters, digits and '-', not "
                    "starting or ending with '-', at most 63 characters (got 'Shop')",
                f + "14:5: unknown key 'comand' (did you mean 'command'?)",
                f + "13:3: service 'web' is missing required key 'command'",
                f + "17:19: 'services.web.ports' must be between 1 and 65535, got 0",
                f + "20:21: 'services.web.health.expect' must be between 100 and 599, got 700",
                f + "21:16: 'services.web.health.retries' must be between 1 and 1000, got 0",
                f + "29:7: 'expect' is only valid for http health checks",
                f + "33:15: 'services.api.restart.policy' must be one of no, on-failure, always "
                    "(got 'sometimes')",
                f + "34:16: 'services.api.restart.backoff' must be a mapping",
                f + "31:15: 'services.api.stop.signal' must be one of SIGINT, SIGTERM, SIGKILL, "
                    "SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 (got 'TERMINATE')",
                f + "39:18: 'services.worker.ready_after' must be a duration like 500ms, 5s or 2m",
                f + "40:3: invalid service name 'Bad_Name' (use lowercase letters, digits, '-' "
                    "and '_', starting with a letter or digit)",
                f + "16:23: service 'web' depends on unknown service 'cache'",
                f + "24:3: dependency cycle: api → worker → api",
                f + "23:7: domain.port 4000 is not one of the service's ports",
                f + "38:14: only one service can be primary",
            }));
  ASSERT_TRUE(loaded.config);
  EXPECT_EQ(descriptions(loaded.config->actionIssues),
            (Messages{
                f + "44:3: needs unknown service 'ghost'",
                f + "49:5: 'cwd' is not valid for open actions",
                f + "47:3: 'open' URLs must be http:// or https:// (got 'ftp://')",
            }));
}

TEST(ConfigDocument, CleanProjectsDecodeToTheirValues) {
  ServiceConfig web("web", "npm run dev");
  web.cwd = "./web";
  web.env = {{"PORT", "3000"}};
  web.envFile = "web.env";
  web.shell = ShellMode::direct;
  web.dependsOn = {"api"};
  web.ports = {3000};
  web.health =
      HealthCheckSpec{HTTPCheck{"http://localhost:3000/", ExpectRange2xx{}}, Duration::seconds(1),
                      Duration::milliseconds(500), 5, Duration::seconds(60)};
  web.restart.policy = RestartPolicyKind::onFailure;
  web.stop = StopSpec{"./stop.sh", StopSignal::term, Duration::seconds(3)};
  web.readyAfter = Duration::seconds(1);
  web.startTimeout = Duration::seconds(120);
  web.primary = true;
  web.domain = DomainCustom{"www", 3000, true};
  ServiceConfig api("api", "node api.js");
  api.dependsOn = {"db"};
  api.ports = {4000, 4001};
  api.health = HealthCheckSpec{TCPCheck{"localhost", 4000}};
  api.restart =
      RestartSpec{RestartPolicyKind::always, 3, Duration::seconds(2), Duration::seconds(60)};
  api.domain = DomainDisabled{};
  ServiceConfig db("db", "postgres");
  db.health = HealthCheckSpec{ShellCheck{"pg_isready"}};

  AppConfig full("Shop", {web, api, db});
  full.description = "The shop and its API";
  full.env = {{"NODE_ENV", "development"}, {"EMPTY", ""}};
  full.envFile = ".env";
  full.shell = ShellMode::login;
  full.domain = "shop";
  ActionConfig seed;
  seed.name = "seed";
  seed.title = "Seed the database";
  ActionCommand command;
  command.run = "./seed.sh";
  seed.kind = command;
  seed.needs = {"db"};
  seed.confirm = ConfirmPlain{};
  seed.timeout = Duration::seconds(30);
  ActionConfig docs;
  docs.name = "docs";
  docs.kind = ActionOpen{"{url:web}/docs"};
  full.actions = {seed, docs};

  AppConfig overlaid("tiny", {ServiceConfig("app", "./run --watch")});
  overlaid.services[0].ports = {3000};

  const std::pair<const char*, std::optional<AppConfig>> cases[] = {
      {"full", full},
      {"minimal", AppConfig("tiny", {ServiceConfig("app", "./run")})},
  };
  for (const auto& [fixture, expected] : cases) {
    SCOPED_TRACE(fixture);
    const Loaded loaded = load(fixture);
    EXPECT_EQ(descriptions(loaded.issues), Messages{});
    EXPECT_EQ(loaded.config, expected);
  }
}

TEST(ConfigDocument, IssuesOfOverlayValuesNameTheOverlay) {
  const Loaded loaded = load("overlay");
  EXPECT_EQ(descriptions(loaded.issues),
            Messages{"overlay/pierwick.local.yaml:4:13: 'services.app.ports' must be between 1 "
                     "and 65535, got 70000"});
  ASSERT_TRUE(loaded.config);
  // The overlay's null cwd removes the setting; its command wins.
  EXPECT_EQ(loaded.config->services[0].command, "./run --watch");
  EXPECT_EQ(loaded.config->services[0].cwd, ".");
}

TEST(ConfigDocument, TopLevelTable) {
  struct Case {
    std::string text;
    bool decodes;
    Messages issues;
  };
  const std::string services = "services: {web: {command: a}}\n";
  const Case cases[] = {
      {"",
       false,
       {"1:1 name: missing required key 'name'", "1:1 services: missing required key 'services'"}},
      {"- a\n", false, {"1:1 : 'config' must be a mapping"}},
      {"just text\n", false, {"1:1 : 'config' must be a mapping"}},
      {"name: x\nversion: \"1\"\n", true, {"1:1 services: missing required key 'services'"}},
      {("name: x\nversion: +1\n" + services), true, {}},
      {("name: x\nversion:\n" + services), true, {}},
      {("name: x\nversion: 1.0\n" + services),
       true,
       {"2:10 version: 'version' must be an integer"}},
      {("name:\n" + services), false, {"1:1 name: missing required key 'name'"}},
      {("name: \" \"\n" + services), false, {"1:7 name: 'name' must not be empty"}},
      {("name: [a]\n" + services), false, {"1:7 name: 'name' must be a string"}},
      {("name: 42\n" + services), true, {}},
      {"name: x\nservcies: {}\n",
       true,
       {"2:1 servcies: unknown key 'servcies' (did you mean 'services'?)",
        "1:1 services: missing required key 'services'"}},
      {"name: x\nservices: {x-base: {command: x}}\n",
       true,
       {"2:11 services: 'services' must define at least one service"}},
      {"name: x\nservices:\n", true, {"1:1 services: missing required key 'services'"}},
      {"name: x\nservices: [a]\n",
       true,
       {"2:11 services: 'services' must be a mapping of service names to services"}},
      {("name: x\nx-defaults: {a: 1}\nX-defaults: 1\n" + services),
       true,
       {"3:1 X-defaults: unknown key 'X-defaults'"}},
      {("name: x\ndescription: ''\n" + services), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decodeDocument(c.text);
    EXPECT_EQ(decoded.config.has_value(), c.decodes);
    EXPECT_EQ(located(decoded.context.issues), c.issues);
  }
  // The file's shell wins; without one the default handed in applies.
  EXPECT_EQ(decodeDocument("name: x\n" + services, ShellMode::direct).config->shell,
            ShellMode::direct);
  EXPECT_EQ(decodeDocument("name: x\nshell: bash\n" + services, ShellMode::login).config->shell,
            ShellMode::login);
  EXPECT_EQ(decodeDocument("name: x\nshell: login\n" + services, ShellMode::direct).config->shell,
            ShellMode::login);
}

}  // namespace
}  // namespace pierwick
