// Tests of what a run's stop signals and which stop command it runs first.
#include "core/ledger/run_termination.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/process/process_launcher.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using test::runBlocking;

// A requested stop runs the configured command through the shell the service started in: plain
// /bin/sh when it started directly, else the login shell that SHELL names; a cancel never runs it.
TEST(RunTermination, TheStopCommandRunsInTheServicesShellMode) {
  struct Case {
    ShellMode mode;
    std::optional<std::string> command;
    StopCommandUse use;
    std::optional<std::vector<std::string>> argv;
  };
  const std::string stop = "kill -TERM $(cat server.pid)";
  const Case cases[] = {
      {ShellMode::direct, stop, StopCommandUse::run,
       std::vector<std::string>{"/bin/sh", "-c", stop}},
      {ShellMode::login, stop, StopCommandUse::run,
       std::vector<std::string>{"/bin/bash", "-l", "-c", stop}},
      {ShellMode::interactiveLogin, stop, StopCommandUse::run,
       std::vector<std::string>{"/bin/bash", "-l", "-c", stop}},
      {ShellMode::login, stop, StopCommandUse::skip, std::nullopt},
      {ShellMode::direct, std::nullopt, StopCommandUse::run, std::nullopt},
  };
  runBlocking([&cases]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const std::vector<std::string> argv = {"/bin/sleep", "30"};
    const std::shared_ptr<SpawnedProcess> process =
        ProcessLauncher::launch(executor, argv, "/", Environment{});
    for (const Case& test : cases) {
      SCOPED_TRACE(static_cast<int>(test.mode));
      ResolvedLaunchSpec spec;
      spec.cwd = "/";
      spec.env = {{"SHELL", "/bin/bash"}, {"PATH", "/usr/bin:/bin"}};
      spec.shellMode = test.mode;
      spec.stop.command = test.command;
      const TerminationTarget target =
          terminationTarget(process->runID(), *process, spec, {}, SIGTERM, test.use);
      EXPECT_EQ(target.stopCommandArgv, test.argv);
      EXPECT_EQ(target.stopSignal, SIGTERM);
      EXPECT_EQ(target.pgid, process->pgid());
    }
    ::kill(-process->pgid(), SIGKILL);
    co_await process->waitForExit();
  }());
}

}  // namespace
}  // namespace pierwick
