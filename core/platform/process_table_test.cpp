// Tests of the /proc readers against real processes: births that tell a reused pid from the
// first, zombies, names cut by the kernel, group members and children.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/platform/process_table.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A child of this test, killed and reaped when the test ends.
class Child {
public:
  explicit Child(std::vector<std::string> argv, bool ownGroup = true) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> arguments;
    for (std::string& argument : argv) {
      arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, arguments[0], nullptr, &attributes, arguments.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Waits (on a pidfd, not by polling) until the child has exited, leaving it a zombie.
  void awaitExitUnreaped() const {
    const int descriptor = openPidDescriptor(pid_);
    pollfd ready{descriptor, POLLIN, 0};
    ::poll(&ready, 1, -1);
    ::close(descriptor);
  }

private:
  pid_t pid_ = 0;
};

TEST(ProcessBirth, IdentifiesLiveProcessesOnly) {
  EXPECT_FALSE(ProcessBirth::current(0));
  EXPECT_FALSE(ProcessBirth::current(-4));

  const std::optional<ProcessBirth> own = ProcessBirth::current(::getpid());
  ASSERT_TRUE(own);
  EXPECT_GT(own->startSec * 1'000'000 + own->startUsec, 0U);
  EXPECT_EQ(own->bootID, currentBootID());
  EXPECT_TRUE(own->isAlive());

  // The same pid with another start, or of another boot, is another process.
  ProcessBirth reused = *own;
  reused.startUsec += 1;
  EXPECT_NE(reused, *own);
  EXPECT_FALSE(reused.isAlive());
  ProcessBirth otherBoot = *own;
  otherBoot.bootID = "00000000-0000-0000-0000-000000000000";
  EXPECT_FALSE(otherBoot.isAlive());
}

TEST(ProcessBirth, ZombiesAndEndedProcessesAreNotAlive) {
  std::optional<ProcessBirth> birth;
  {
    Child child({"/bin/true"});
    child.awaitExitUnreaped();
    const std::optional<ProcInfo> zombie = ProcInfo::lookup(child.pid());
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->isZombie);
    EXPECT_FALSE(ProcessBirth::current(child.pid()));
    EXPECT_FALSE(zombie->birth.isAlive());
    birth = zombie->birth;
  }
  EXPECT_FALSE(ProcInfo::lookup(birth->pid));
  EXPECT_FALSE(birth->isAlive());
}

TEST(ProcessBirth, JSONHasItsKeysAndReadsBack) {
  const ProcessBirth birth{123, 17, 250, "357b8448-8d78-4bec-bc50-4ff445ab8408"};
  const json encoded = birth;
  EXPECT_EQ(encoded, json::parse(R"({"pid":123,"startSec":17,"startUsec":250,
                                     "bootID":"357b8448-8d78-4bec-bc50-4ff445ab8408"})"));
  EXPECT_EQ(encoded.get<ProcessBirth>(), birth);
  // A birth of a file without a boot id reads with none.
  EXPECT_EQ(json::parse(R"({"pid":1,"startSec":2,"startUsec":3})").get<ProcessBirth>(),
            (ProcessBirth{1, 2, 3, ""}));
  EXPECT_THROW(json::parse(R"({"pid":1,"startSec":2})").get<ProcessBirth>(), DecodeError);
}

TEST(ProcessName, CompletesNamesTheKernelCut) {
  test::TempDir folder;
  const std::filesystem::path longName = folder.path() / "a-rather-long-sleeper";
  std::filesystem::copy_file("/bin/sleep", longName);
  Child child({longName.string(), "60"});
  // posix_spawn returns once the exec has begun; the new argument vector shows a moment later.
  std::optional<std::string> name;
  for (int attempt = 0; attempt < 100000 && name != "a-rather-long-sleeper"; ++attempt) {
    name = processName(child.pid());
    sched_yield();
  }
  EXPECT_EQ(name, "a-rather-long-sleeper");
  EXPECT_EQ(liveProcessName(child.pid()), "a-rather-long-sleeper");
  EXPECT_FALSE(liveProcessName(0));
}

TEST(ValidUTF8, ReplacesInvalidSequences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"node", "node"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(validUTF8(bytes), text);
  }
}

TEST(ProcessTable, ListsGroupMembersAndChildren) {
  // A shell in its own group with two children; `wait` keeps it their parent.
  Child shell({"/bin/sh", "-c", "sleep 60 & sleep 60 & wait"});
  std::vector<std::int32_t> members;
  for (int attempt = 0; attempt < 100000 && members.size() < 3; ++attempt) {
    members = groupMemberPIDs(shell.pid());
    sched_yield();
  }
  ASSERT_EQ(members.size(), 3U);
  EXPECT_THAT(members, Contains(shell.pid()));
  std::vector<std::int32_t> children = childPIDs(shell.pid());
  EXPECT_EQ(children.size(), 2U);
  for (const std::int32_t child : children) {
    EXPECT_THAT(members, Contains(child));
    EXPECT_EQ(ProcInfo::lookup(child)->ppid, shell.pid());
  }
  EXPECT_TRUE(groupMemberPIDs(-1).empty());
  EXPECT_TRUE(childPIDs(children.front()).empty());
  EXPECT_THAT(allProcessIDs(), Contains(::getpid()));
  ::kill(-shell.pid(), SIGKILL);
}

}  // namespace
}  // namespace pierwick
