// Tests of the probe factory: which probe each health check gets, shown by what that probe
// answers against servers and commands started here, and how a health command is run through
// the shell of its mode.
#include "core/health/health_probe_factory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/testing/loopback_server.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::TempDir;

// Answers every request with "204 No Content" and closes the connection.
bool answerNoContent(int connection) {
  std::string request;
  char buffer[1024];
  ssize_t got = 0;
  while (request.find("\r\n\r\n") == std::string::npos &&
         (got = ::read(connection, buffer, sizeof buffer)) > 0) {
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string_view answer =
      "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::write(connection, answer.data(), answer.size());
  return false;
}

HealthCheckSpec healthOf(HealthCheckKind kind) {
  HealthCheckSpec spec;
  spec.kind = std::move(kind);
  return spec;
}

HealthResult checkWith(std::optional<HealthCheckSpec> health, ResolvedLaunchSpec launch) {
  return runBlocking([](std::optional<HealthCheckSpec> check,
                        ResolvedLaunchSpec spec) -> asio::awaitable<HealthResult> {
    // The pool lives inside the coroutine, so it is done with the executor before that goes.
    BlockingPool pool(1);
    const std::shared_ptr<HealthProbe> probe = HealthProbeFactory::make(check, spec, pool);
    co_return co_await probe->check(Duration::seconds(10));
  }(std::move(health), std::move(launch)));
}

TEST(HealthProbeFactory, ChoosesTheProbeOfEachKindOfCheck) {
  const test::LoopbackServer server(answerNoContent);
  const TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  ResolvedLaunchSpec launch;
  launch.cwd = folder;
  launch.env = {{"PATH", "/usr/bin:/bin"}, {"HEALTH_MARK", "marked"}, {"SHELL", "/bin/false"}};
  launch.shellMode = ShellMode::direct;
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
  const int closed = test::closedLoopbackPort();

  struct Case {
    std::string name;
    std::optional<HealthCheckSpec> health;
    bool passed;
    std::string detail;
  };
  const Case cases[] = {
      {"no check", std::nullopt, false, "no health check configured"},
      {"http, the expectation kept", healthOf(HTTPCheck{address, ExpectCodes{{204}}}), true,
       "HTTP 204"},
      {"http, another expectation", healthOf(HTTPCheck{address, ExpectCodes{{200}}}), false,
       "HTTP 204 (expected 200)"},
      {"http of another scheme", healthOf(HTTPCheck{"ftp://127.0.0.1/", ExpectDefaultRange{}}),
       false, "not an HTTP response"},
      {"http of a text that is no URL", healthOf(HTTPCheck{"not a url", ExpectDefaultRange{}}),
       false, "invalid health address"},
      {"tcp", healthOf(TCPCheck{"127.0.0.1", server.port()}), true, "connected"},
      {"tcp, nothing listening", healthOf(TCPCheck{"127.0.0.1", closed}), false,
       "connection refused"},
      // Direct mode ignores SHELL (here /bin/false); the run's folder and environment apply.
      {"shell", healthOf(ShellCheck{"printf '%s|%s' \"$(pwd)\" \"$HEALTH_MARK\""}), true,
       folder + "|marked"},
      {"shell, failing", healthOf(ShellCheck{"echo boom; exit 3"}), false, "exit 3: boom"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const HealthResult result = checkWith(test.health, launch);
    EXPECT_EQ(result.passed, test.passed);
    EXPECT_EQ(result.detail, test.detail);
  }
}

TEST(HealthProbeFactory, RunsAHealthCommandThroughTheShellOfItsMode) {
  const auto everythingRuns = [](const std::string&) { return true; };
  const std::string fallback = ShellResolver::fallbackShell(everythingRuns);
  const std::string command = "curl -f localhost:3000/health";
  struct Case {
    ShellMode mode;
    std::optional<std::string> shell;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {ShellMode::direct, "/usr/bin/fish", {"/bin/sh", "-c", command}},
      {ShellMode::direct, std::nullopt, {"/bin/sh", "-c", command}},
      {ShellMode::login, "/bin/bash", {"/bin/bash", "-l", "-c", command}},
      {ShellMode::interactiveLogin, "/usr/bin/zsh", {"/usr/bin/zsh", "-l", "-c", command}},
      {ShellMode::login, std::nullopt, {fallback, "-l", "-c", command}},
      {ShellMode::interactiveLogin, "/bin/tcsh", {fallback, "-l", "-c", command}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(text(test.mode)) + " " + test.shell.value_or("(no SHELL)"));
    Environment env{{"PATH", "/usr/bin:/bin"}};
    if (test.shell) {
      env["SHELL"] = *test.shell;
    }
    EXPECT_EQ(HealthProbeFactory::shellArgv(command, test.mode, env, everythingRuns), test.argv);
  }
}

}  // namespace
}  // namespace pierwick
