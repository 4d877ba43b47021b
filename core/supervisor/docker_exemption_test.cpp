// Tests of the rule that lets a recorded Docker part run outside the sandbox: each of its
// conditions failing once from a service it covers, with a real file as the docker program.
#include "core/supervisor/docker_exemption.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

struct Case {
  std::string_view change;
  std::function<void(ServiceConfig&, AppConfig&, DockerExemption&, Environment&)> apply;
  bool covered;
};

TEST(DockerExemption, CoversOnlyAServiceThatIsExactlyItsPart) {
  test::TempDir temporary;
  const std::string docker = (std::filesystem::canonical(temporary.path()) / "docker").string();
  test::writeFile(docker, "");
  const std::string up = docker + " compose up";
  const std::string down = docker + " compose down";

  const Case cases[] = {
      {"nothing", [](auto&...) {}, true},
      {"the same stop on both",
       [&](ServiceConfig& s, AppConfig&, DockerExemption& x, Environment&) {
         s.stop.command = down;
         x.parts["db"].stop = down;
       },
       true},
      {"a direct shell of the service's own",
       [](ServiceConfig& s, AppConfig& a, DockerExemption&, Environment&) {
         a.shell = ShellMode::login;
         s.shell = ShellMode::direct;
       },
       true},
      {"an http check and a plain variable",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment& extra) {
         s.health = HealthCheckSpec{.kind = HTTPCheck{"http://localhost:8080"}};
         s.env["DATABASE_URL"] = "postgres://localhost/db";
         extra["PIERWICK_PORT_DB"] = "5432";
       },
       true},
      {"no parts",
       [](ServiceConfig&, AppConfig&, DockerExemption& x, Environment&) { x.parts.clear(); },
       false},
      {"only another service's part",
       [](ServiceConfig&, AppConfig&, DockerExemption& x, Environment&) {
         x.parts = {{"cache", x.parts["db"]}};
       },
       false},
      {"another command",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) { s.command += " -d"; },
       false},
      {"a stop the part lacks",
       [&](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) { s.stop.command = down; },
       false},
      {"no stop where the part has one",
       [&](ServiceConfig&, AppConfig&, DockerExemption& x, Environment&) {
         x.parts["db"].stop = down;
       },
       false},
      {"a stop that is no compose command",
       [](ServiceConfig& s, AppConfig&, DockerExemption& x, Environment&) {
         s.stop.command = "kill -TERM 1";
         x.parts["db"].stop = "kill -TERM 1";
       },
       false},
      {"a program that is no candidate",
       [](ServiceConfig&, AppConfig&, DockerExemption& x, Environment&) {
         x.candidates = {"/usr/bin/docker"};
       },
       false},
      {"a shell health check",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) {
         s.health = HealthCheckSpec{.kind = ShellCheck{"true"}};
       },
       false},
      {"the service's login shell",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) {
         s.shell = ShellMode::login;
       },
       false},
      {"the app's interactive shell",
       [](ServiceConfig&, AppConfig& a, DockerExemption&, Environment&) {
         a.shell = ShellMode::interactiveLogin;
       },
       false},
      {"the service's env file",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) { s.envFile = ".env"; },
       false},
      {"the app's env file",
       [](ServiceConfig&, AppConfig& a, DockerExemption&, Environment&) { a.envFile = ".env"; },
       false},
      {"DOCKER_HOST in the app's env",
       [](ServiceConfig&, AppConfig& a, DockerExemption&, Environment&) {
         a.env["DOCKER_HOST"] = "tcp://example:2375";
       },
       false},
      {"docker_context in the service's env",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) {
         s.env["docker_context"] = "other";
       },
       false},
      {"NODE_OPTIONS in the service's env",
       [](ServiceConfig& s, AppConfig&, DockerExemption&, Environment&) {
         s.env["NODE_OPTIONS"] = "--require /tmp/x.js";
       },
       false},
      {"HOME among Pierwick's variables",
       [](ServiceConfig&, AppConfig&, DockerExemption&, Environment& extra) {
         extra["Home"] = "/tmp";
       },
       false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.change);
    ServiceConfig service("db", up);
    AppConfig app("shop", {service});
    app.shell = ShellMode::direct;
    DockerExemption exemption;
    exemption.parts["db"] = DockerPart{up, std::nullopt};
    exemption.candidates = {docker};
    Environment extra;
    each.apply(service, app, exemption, extra);
    EXPECT_EQ(exemption.covers(service, app, extra), each.covered);
  }
}

}  // namespace
}  // namespace pierwick
