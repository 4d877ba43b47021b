// Tests of the register of sandboxed processes: counts and their notifications, the launcher
// reporting its sandboxed processes to it, and finding the app of a descendant through its
// session or its parents.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/platform/process_table.h"
#include "core/process/process_launcher.h"
#include "core/sandbox/sandboxed_process_index.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using Update = SandboxedProcessIndex::Update;

TEST(SandboxedProcessIndex, CountsEachProcessOnceAndTellsSubscribers) {
  test::runBlocking([]() -> asio::awaitable<void> {
    SandboxedProcessIndex index;
    const AppID notes = AppID::random();
    const AppID other = AppID::random();
    index.registerProcess(500, notes);  // before the subscription: not told
    const std::unique_ptr<SandboxedProcessIndex::Updates> updates = index.updates();

    index.registerProcess(501, notes);
    index.registerProcess(501, notes);  // again: no change, nobody told
    index.registerProcess(500, other);  // moves without counting
    index.unregisterProcess(999);       // unknown: nothing
    index.unregisterProcess(500);       // counted for notes, now filed under other
    index.unregisterProcess(501);

    EXPECT_EQ(co_await updates->next(), Update(notes, 2));
    EXPECT_EQ(co_await updates->next(), Update(other, 0));
    EXPECT_EQ(co_await updates->next(), Update(notes, 1));
    EXPECT_EQ(index.count(notes), 1);
    EXPECT_EQ(index.count(other), 0);
  }());
}

TEST(SandboxedProcessIndex, ForgetsSubscribersThatStoppedListening) {
  SandboxedProcessIndex index;
  std::unique_ptr<SandboxedProcessIndex::Updates> updates = index.updates();
  updates.reset();
  index.registerProcess(42, AppID::random());  // would crash or leak if the observer stayed
  EXPECT_EQ(index.count(AppID::random()), 0);
}

TEST(SandboxedProcessIndex, FindsTheAppOfDescendants) {
  test::runBlocking([]() -> asio::awaitable<void> {
    // A session leader (as the launcher makes every process) with a grandchild.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "sh -c 'sleep 60' & wait"};
    const Environment environment = {{"PATH", "/usr/bin:/bin"}};
    const std::shared_ptr<SpawnedProcess> leader =
        ProcessLauncher::launch(co_await asio::this_coro::executor, argv, "/", environment);
    std::vector<std::int32_t> members;
    auto allStarted = [&members, &leader] {
      members = groupMemberPIDs(leader->pid());
      return members.size() >= 3;
    };
    co_await test::until(std::move(allStarted));
    EXPECT_EQ(members.size(), 3U);

    SandboxedProcessIndex index;
    const AppID app = AppID::random();
    index.registerProcess(leader->pid(), app);
    for (const std::int32_t member : members) {
      EXPECT_EQ(index.appFor(member), app);
    }
    EXPECT_EQ(index.appFor(::getpid()), std::nullopt);
    EXPECT_EQ(index.appFor(-3), std::nullopt);

    // Registered under a parent in another session: found by walking up.
    SandboxedProcessIndex parents;
    parents.registerProcess(::getpid(), app);
    EXPECT_EQ(parents.appFor(members.back()), app);

    leader->signal(SIGKILL);
    co_await leader->waitForExit();
  }());
}

TEST(SandboxedProcessIndex, CountsLaunchedProcessesUntilTheyAreReaped) {
  test::TempDir folder;
  const std::string profile = (folder.path() / "run.sb").string();
  // A profile that holds nothing back, so that only the counting is tested.
  std::ofstream(profile) << "(version 1)\n(allow default)\n";
  // The shared index observes the launcher from its first use on.
  SandboxedProcessIndex* const shared = &SandboxedProcessIndex::shared();
  test::runBlocking(
      [](std::string profilePath, SandboxedProcessIndex* index) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        const SandboxSpec sandbox{AppID::random(), profilePath, ""};
        const std::vector<std::string> argv{"/bin/sh", "-c", "read x"};
        const Environment environment{{"PATH", "/usr/bin:/bin"}};
        const auto process = ProcessLauncher::launchWithTerminal(executor, argv, "/", environment,
                                                                 sandbox, RunID::random());
        EXPECT_EQ(index->count(sandbox.app), 1);
        EXPECT_EQ(index->appFor(process->pid()), sandbox.app);
        co_await process->write("\n");
        std::optional<ExitStatus> exit;
        while (std::optional<RunSignal> signal = co_await process->next()) {
          if (const auto* ended = std::get_if<RunExit>(&*signal)) {
            exit = ended->status;
          }
        }
        EXPECT_EQ(exit, ExitStatus::exited(0));
        EXPECT_EQ(index->count(sandbox.app), 0);
      }(profile, shared));
}

}  // namespace
}  // namespace pierwick
