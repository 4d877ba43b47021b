// Tests of the register of sandboxed processes: counts and their notifications, and finding the
// app of a descendant through its session or its parents.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/platform/process_table.h"
#include "core/sandbox/sandboxed_process_index.h"
#include "core/testing/run_blocking.h"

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
  // A session leader (as the spawn helper makes every sandboxed process) with a grandchild.
  pid_t leader = 0;
  const char* argv[] = {"/bin/sh", "-c", "sh -c 'sleep 60' & wait", nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  ASSERT_EQ(posix_spawn(&leader, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ),
            0);
  posix_spawnattr_destroy(&attributes);
  std::vector<std::int32_t> members;
  for (int attempt = 0; attempt < 100000 && members.size() < 3; ++attempt) {
    members = groupMemberPIDs(leader);
    sched_yield();
  }
  ASSERT_EQ(members.size(), 3U);

  SandboxedProcessIndex index;
  const AppID app = AppID::random();
  index.registerProcess(leader, app);
  for (const std::int32_t member : members) {
    EXPECT_EQ(index.appFor(member), app);
  }
  EXPECT_EQ(index.appFor(::getpid()), std::nullopt);
  EXPECT_EQ(index.appFor(-3), std::nullopt);

  // Registered under a parent in another session: found by walking up.
  SandboxedProcessIndex parents;
  parents.registerProcess(::getpid(), app);
  EXPECT_EQ(parents.appFor(members.back()), app);

  ::kill(-leader, SIGKILL);
  ::waitpid(leader, nullptr, 0);
}

}  // namespace
}  // namespace pierwick
