#include "core/environment/environment_inputs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

const std::string project = "/home/ann/shop";

ServiceConfig service(std::string name, std::string cwd, EnvironmentMap env = {},
                      std::optional<ShellMode> shell = std::nullopt) {
  ServiceConfig made(std::move(name), "npm start");
  made.cwd = std::move(cwd);
  made.env = std::move(env);
  made.shell = shell;
  return made;
}

TEST(EnvironmentInputs, WithoutAConfiguration) {
  const EnvironmentInputs local =
      EnvironmentInputs::make(std::nullopt, project, std::nullopt, true, {}, AppOrigin::local);
  EXPECT_EQ(local.targets, (std::vector<ProbeTarget>{{".", ShellMode::interactiveLogin, {}, {}}}));
  EXPECT_EQ(local.envFiles, (std::vector<EnvFileTarget>{{".env", {}}}));

  const EnvironmentInputs github =
      EnvironmentInputs::make(std::nullopt, project, std::nullopt, true, {}, AppOrigin::github);
  EXPECT_TRUE(github.targets.empty());
  EXPECT_TRUE(github.envFiles.empty());
}

TEST(EnvironmentInputs, DerivesTargetsAndEnvFilesFromServices) {
  AppConfig config("shop", {});
  config.env = {{"APP_KEY", "a"}, {"SHARED", "app"}};
  config.shell = ShellMode::login;
  config.envFile = "config/../.env";
  config.services = {
      service("web", ".", {{"PORT", "3000"}}),
      service("api", "api/../api", {{"SHARED", "api"}}),
      service("worker", "api", {}, ShellMode::direct),
      service("jobs", "./api/"),
      service("docs", "/srv/docs"),
  };
  config.services[1].envFile = "api/.env";
  config.services[2].envFile = ".env";
  config.services[2].env = {{"QUEUE", "q"}};

  const EnvironmentInputs inputs =
      EnvironmentInputs::make(std::nullopt, project, config, true, {}, AppOrigin::local);
  EXPECT_EQ(inputs.targets,
            (std::vector<ProbeTarget>{
                {".", ShellMode::login, config.env, {"web"}},
                {"api", ShellMode::login, {{"APP_KEY", "a"}, {"SHARED", "api"}}, {"api", "jobs"}},
                {"api",
                 ShellMode::direct,
                 {{"APP_KEY", "a"}, {"SHARED", "app"}, {"QUEUE", "q"}},
                 {"worker"}},
                {"/srv/docs", ShellMode::login, config.env, {"docs"}},
            }));
  EXPECT_EQ(inputs.envFiles, (std::vector<EnvFileTarget>{
                                 {".env", {"APP_KEY", "SHARED", "QUEUE"}},
                                 {"api/.env", {"APP_KEY", "SHARED"}},
                             }));

  // Untrusted: names still count, values never reach the shell.
  const EnvironmentInputs untrusted =
      EnvironmentInputs::make(std::nullopt, project, config, false, {}, AppOrigin::local);
  for (const ProbeTarget& target : untrusted.targets) {
    EXPECT_TRUE(target.configEnv.empty()) << target.folder;
  }
  EXPECT_EQ(untrusted.envFiles, inputs.envFiles);

  // From GitHub: the root target, but no ".env" unless the configuration names one.
  AppConfig bare("shop", {});
  const EnvironmentInputs github =
      EnvironmentInputs::make(std::nullopt, project, bare, true, {}, AppOrigin::github);
  EXPECT_EQ(github.targets.size(), 1u);
  EXPECT_TRUE(github.envFiles.empty());
}

TEST(EnvironmentInputs, ProbeEnvironmentLaysValuesOverFixedOverBase) {
  EnvironmentInputs inputs =
      EnvironmentInputs::make(std::nullopt, project, std::nullopt, true,
                              {{"TERM", "linux"}, {"HOME", "/home/ann"}}, AppOrigin::local);
  EnvironmentMap environment = inputs.probeEnvironment(EnvironmentMap{{"NODE_ENV", "test"}});
  EXPECT_EQ(environment.at("TERM"), "xterm-256color");
  EXPECT_EQ(environment.at("HOME"), "/home/ann");
  EXPECT_EQ(environment.at("PIERWICK"), "1");
  EXPECT_EQ(environment.at("PIERWICK_PROBE"), "1");
  EXPECT_EQ(environment.at("NO_COLOR"), "1");
  EXPECT_EQ(environment.at("COLORTERM"), "truecolor");
  EXPECT_EQ(environment.at("COREPACK_ENABLE_NETWORK"), "0");
  EXPECT_EQ(environment.at("NODE_ENV"), "test");
  EXPECT_FALSE(environment.contains("PIERWICK_APP"));

  inputs.appID = AppID::random();
  environment = inputs.probeEnvironment(EnvironmentMap{{"TERM", "dumb"}});
  EXPECT_EQ(environment.at("TERM"), "dumb");
  EXPECT_EQ(environment.at("PIERWICK_APP"), inputs.appID->description());
}

TEST(EnvironmentInputs, StandardizesDirectories) {
  const EnvironmentInputs inputs =
      EnvironmentInputs::make(std::nullopt, project, std::nullopt, true, {}, AppOrigin::local);
  EXPECT_EQ(inputs.directory("."), project);
  EXPECT_EQ(inputs.directory("apps/./web/../api/"), project + "/apps/api");
  EXPECT_EQ(inputs.directory("/srv//docs/."), "/srv/docs");
}

TEST(EnvironmentInputs, RoundTripsThroughJSON) {
  AppConfig config("shop", {service("web", "web")});
  EnvironmentInputs inputs = EnvironmentInputs::make(AppID::random(), project, config, true,
                                                     {{"SHELL", "/bin/bash"}}, AppOrigin::github);
  inputs.sandbox = SandboxSpec{*inputs.appID, "/tmp/profile.sb", std::string(64, 'f')};
  EXPECT_EQ(json(inputs).get<EnvironmentInputs>(), inputs);

  json withoutOrigin = json(inputs);
  withoutOrigin.erase("origin");
  withoutOrigin.erase("sandbox");
  withoutOrigin.erase("appID");
  const EnvironmentInputs read = withoutOrigin.get<EnvironmentInputs>();
  EXPECT_EQ(read.origin, AppOrigin::local);
  EXPECT_EQ(read.appID, std::nullopt);
  EXPECT_EQ(json(inputs.targets[1]).at("shellMode"), "interactive-login");
}

}  // namespace
}  // namespace pierwick
