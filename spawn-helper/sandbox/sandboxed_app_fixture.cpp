// The sandboxed test app and the ordinary user's run of a suite.
#include "spawn-helper/sandbox/sandboxed_app_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <asio/this_coro.hpp>

#include "core/sandbox/sandbox_environment.h"
#include "core/sandbox/sandbox_profile.h"
#include "core/testing/run_blocking.h"

namespace pierwick::test {

namespace fs = std::filesystem;

namespace {

asio::awaitable<SandboxedRun> collect(std::vector<std::string> argv, std::string cwd,
                                      Environment environment, SandboxSpec sandbox, bool terminal) {
  const auto executor = co_await asio::this_coro::executor;
  const auto process =
      terminal ? ProcessLauncher::launchWithTerminal(executor, argv, cwd, environment, sandbox,
                                                     RunID::random(), PIERWICK_SPAWN_PROGRAM)
               : ProcessLauncher::launch(executor, argv, cwd, environment, false, sandbox,
                                         PIERWICK_SPAWN_PROGRAM);
  SandboxedRun run;
  run.status =
      co_await process->waitForExit([&run](std::string_view bytes) { run.output.append(bytes); });
  co_return run;
}

}  // namespace

SandboxedApp::SandboxedApp()
    : root_(scratch_.path()),
      home_(root_ + "/home"),
      state_(root_ + "/state"),
      folder_(home_ + "/Pierwick/app"),
      granted_(home_ + "/Documents"),
      secret_(home_ + "/secret.txt"),
      profile_(root_ + "/profile.sb"),
      app_(AppID::random()) {
  for (const std::string& path : {folder_, granted_, state_}) {
    fs::create_directories(path);
  }
  std::ofstream(secret_) << "secret\n";
  chmod(secret_.c_str(), 0600);
  const SandboxPolicy policy = SandboxPolicy::make(
      app_, SandboxPolicy::Phase::install, folder_, state_,
      {FolderGrant{granted_, FolderGrant::Access::readWrite, Date{}}}, home_, root_ + "/sockets");
  std::ofstream(profile_) << SandboxProfile::render(policy);
  // The app's own places, as the engine prepares them before a start.
  SandboxEnvironment::variables(app_, state_, root_ + "/sockets");
}

SandboxSpec SandboxedApp::sandbox() const { return SandboxSpec{app_, profile_, ""}; }

Environment SandboxedApp::environment() const {
  Environment environment = SandboxEnvironment::variables(app_, state_, root_ + "/sockets");
  environment.emplace("PATH", "/usr/bin:/bin");
  return environment;
}

SandboxedRun SandboxedApp::run(const std::vector<std::string>& argv, const Environment& environment,
                               const std::string& cwd, bool terminal) const {
  Environment complete = environment;
  complete.merge(this->environment());
  return runBlocking(collect(argv, cwd.empty() ? folder_ : cwd, complete, sandbox(), terminal));
}

SandboxedRun SandboxedApp::shell(const std::string& script, const Environment& environment) const {
  return run({"/bin/sh", "-c", script}, environment);
}

bool runsAsOrdinaryUser() { return geteuid() != 0; }

std::optional<bool> passesAsOrdinaryUser(const std::string& filter, std::string& output) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    return std::nullopt;
  }
  // The scratch folders must be the ordinary user's to make.
  const std::string base = fs::path(SandboxTestDir().path()).parent_path().string();
  chmod(base.c_str(), 01777);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const SandboxedRun run = runBlocking([](std::vector<std::string> argv)
                                           -> asio::awaitable<SandboxedRun> {
    const auto executor = co_await asio::this_coro::executor;
    const auto process = ProcessLauncher::launch(executor, argv, "/", {{"PATH", "/usr/bin:/bin"}});
    SandboxedRun result;
    result.status = co_await process->waitForExit(
        [&result](std::string_view bytes) { result.output.append(bytes); });
    co_return result;
  }({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                                           "--gtest_filter=" + filter}));
  output = run.output;
  return run.status == ExitStatus::exited(0);
}

}  // namespace pierwick::test
