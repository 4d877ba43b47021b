// Fingerprints of what a configuration and an action execute: they must change exactly when what
// would run changes. The golden values pin the canonical JSON, so an accidental change of its
// form (key order, escaping, optional fields) shows up here before it invalidates every approval.
#include <gtest/gtest.h>

#include "core/trust/action_inputs.h"
#include "core/trust/executable_surface.h"

namespace pierwick {
namespace {

AppConfig shop() {
  AppConfig config("shop", {ServiceConfig("web", "npm start"), ServiceConfig("db", "postgres")});
  config.env = {{"NODE_ENV", "development"}};
  config.services[0].cwd = "./web/";
  config.services[0].health = HealthCheckSpec{.kind = ShellCheck{"curl -f localhost:3000"}};
  config.services[1].stop.command = "pg_ctl stop";
  config.services[1].stop.signal = StopSignal::term;
  return config;
}

TEST(ExecutableSurface, CanonicalFormAndFingerprintAreFixed) {
  const ExecutableSurface surface = ExecutableSurface::of(shop());
  EXPECT_EQ(
      canonicalJSON(json(surface)),
      R"({"app":{"env":{"NODE_ENV":"development"},"shell":"interactive-login"},)"
      R"("services":{"db":{"command":"postgres","cwd":".","env":{},"shell":"interactive-login",)"
      R"("stopCommand":"pg_ctl stop","stopSignal":"SIGTERM"},)"
      R"("web":{"command":"npm start","cwd":"web","env":{},"healthShell":"curl -f localhost:3000",)"
      R"("shell":"interactive-login","stopSignal":"SIGINT"}}})");
  EXPECT_EQ(surface.fingerprint().hex,
            "c969d66331447ca48707fb5ae577836ad8eb31e0fdbf930aef7784b4634dbe83");
  EXPECT_EQ(surface.fingerprint().description().size(), 12u);
  EXPECT_EQ(json(surface.fingerprint()).dump(), "\"" + surface.fingerprint().hex + "\"");
  EXPECT_EQ(json::parse(json(surface).dump()).get<ExecutableSurface>(), surface);
}

TEST(ExecutableSurface, ChangesExactlyWhenWhatRunsChanges) {
  struct Case {
    const char* what;
    void (*edit)(AppConfig&);
    bool changesFingerprint;
  };
  const Case cases[] = {
      {"a port", [](AppConfig& c) { c.services[0].ports = {4000}; }, false},
      {"a dependency", [](AppConfig& c) { c.services[0].dependsOn = {"db"}; }, false},
      {"the services' order", [](AppConfig& c) { std::swap(c.services[0], c.services[1]); }, false},
      {"a restart rule", [](AppConfig& c) { c.services[0].restart.maxRetries = 9; }, false},
      {"cwd written as ./web", [](AppConfig& c) { c.services[0].cwd = "web"; }, false},
      {"an http check", [](AppConfig& c) { c.services[1].health = HealthCheckSpec{}; }, false},
      {"a command", [](AppConfig& c) { c.services[0].command = "npm run dev"; }, true},
      {"a working folder", [](AppConfig& c) { c.services[0].cwd = "api"; }, true},
      {"an env value", [](AppConfig& c) { c.env["NODE_ENV"] = "production"; }, true},
      {"an env file", [](AppConfig& c) { c.services[1].envFile = ".env"; }, true},
      {"the app's shell", [](AppConfig& c) { c.shell = ShellMode::direct; }, true},
      {"a stop command", [](AppConfig& c) { c.services[1].stop.command = "kill 1"; }, true},
      {"a stop signal", [](AppConfig& c) { c.services[0].stop.signal = StopSignal::hup; }, true},
      {"a shell check", [](AppConfig& c) { c.services[0].health->kind = ShellCheck{"true"}; },
       true},
  };
  const TrustFingerprint original = ExecutableSurface::of(shop()).fingerprint();
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    AppConfig edited = shop();
    testCase.edit(edited);
    EXPECT_EQ(ExecutableSurface::of(edited).fingerprint() != original, testCase.changesFingerprint);
  }
}

TEST(TrustChange, ListsChangedAndAddedFieldsThenRemovedOnes) {
  AppConfig edited = shop();
  edited.services[0].name = "site";                    // a rename: removal plus addition
  edited.services[1].env["NODE_ENV"] = "development";  // moved from the app to one service
  edited.env.clear();
  edited.services[0].health = HealthCheckSpec{};  // shell check became an http check
  const auto changes =
      trustChangesBetween(ExecutableSurface::of(shop()), ExecutableSurface::of(edited));
  std::vector<std::string> described;
  for (const TrustChange& change : changes) {
    described.push_back(change.path + ": " + change.old.value_or("-") + " → " +
                        change.current.value_or("-"));
  }
  EXPECT_EQ(described, (std::vector<std::string>{
                           "services.db.env.NODE_ENV: - → development",
                           "services.site.command: - → npm start",
                           "services.site.cwd: - → web",
                           "services.site.shell: - → interactive-login",
                           "services.site.stop.signal: - → SIGINT",
                           "env.NODE_ENV: development → -",
                           "services.web.command: npm start → -",
                           "services.web.cwd: web → -",
                           "services.web.shell: interactive-login → -",
                           "services.web.stop.signal: SIGINT → -",
                           "services.web.health.shell: curl -f localhost:3000 → -",
                       }));
  EXPECT_TRUE(
      trustChangesBetween(ExecutableSurface::of(shop()), ExecutableSurface::of(shop())).empty());
  EXPECT_EQ(trustChangesBetween(std::nullopt, ExecutableSurface::of(shop())).size(),
            ExecutableSurface::of(shop()).entries().size());
}

TEST(ActionInputs, FoldInTheAppsSettingsAndFingerprintAlikeWhenWrittenAlike) {
  const AppConfig config = shop();
  ActionCommand command{
      .run = "npm test", .cwd = "./", .env = {{"CI", "1"}}, .envFile = ".env.test", .shell = {}};
  AppConfig withEnvFile = config;
  withEnvFile.envFile = ".env";
  const ActionInputs inputs = ActionInputs::of(command, &withEnvFile, ShellMode::login);
  EXPECT_EQ(inputs.cwd, ".");
  EXPECT_EQ(inputs.shell, ShellMode::interactiveLogin);  // the app's, before the default
  EXPECT_EQ(inputs.env,
            (std::map<std::string, std::string>{{"CI", "1"}, {"NODE_ENV", "development"}}));
  EXPECT_EQ(inputs.envFiles, (std::vector<std::string>{".env", ".env.test"}));
  EXPECT_EQ(ActionInputs::inheritedEnvKeys(command, &config), (std::set<std::string>{"NODE_ENV"}));
  EXPECT_EQ(inputs.entries(), (std::vector<ReviewEntry>{{"run", "npm test"},
                                                        {"cwd", "."},
                                                        {"shell", "interactive-login"},
                                                        {"env.CI", "1"},
                                                        {"env.NODE_ENV", "development"},
                                                        {"env_file[0]", ".env"},
                                                        {"env_file[1]", ".env.test"}}));

  const ActionInputs alone = ActionInputs::of(command, nullptr, ShellMode::login);
  EXPECT_EQ(alone.shell, ShellMode::login);
  EXPECT_EQ(alone.envFiles, (std::vector<std::string>{".env.test"}));

  ActionCommand dotted = command;
  dotted.cwd = ".";
  EXPECT_EQ(ActionInputs::of(dotted, &config, ShellMode::login).fingerprint(),
            ActionInputs::of(command, &config, ShellMode::login).fingerprint());
  AppConfig otherEnv = config;
  otherEnv.env["NODE_ENV"] = "test";
  EXPECT_NE(ActionInputs::of(command, &otherEnv, ShellMode::login).fingerprint(),
            ActionInputs::of(command, &config, ShellMode::login).fingerprint());
  EXPECT_EQ(json::parse(json(inputs).dump()).get<ActionInputs>(), inputs);
  EXPECT_THROW(json::parse(R"({"run":"x","cwd":".","shell":"login","env":{}})").get<ActionInputs>(),
               DecodeError);
}

TEST(NormalizedWorkingFolder, StripsLeadingDotSlashesAndTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"././web/", "web"}, {"./", "."}, {"", "."},       {"a//", "a"},
      {"/", "/"},          {".", "."},  {"src/", "src"},
  };
  for (const auto& [written, normalised] : cases) {
    SCOPED_TRACE(written);
    EXPECT_EQ(normalizedWorkingFolder(written), normalised);
  }
}

}  // namespace
}  // namespace pierwick
