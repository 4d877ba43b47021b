// Tests of reading a folder's git state: real repositories with a local bare origin (branch,
// ahead and behind, each counter, default branch, no origin), folders git must not be started
// for, a fake git for the exit codes and a run that ignores SIGTERM, and the sandboxed reader.
#include "core/git/git_status_reader.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/task.h"
#include "core/testing/file_contents.h"
#include "core/testing/git_fixture.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::runBlocking;
using test::TempDir;
using test::writeFile;

const Duration never = Duration::seconds(3600);

class GitStatusReading : public ::testing::Test {
protected:
  GitStatusReader reader(std::string gitProgram = GitStatusReader::defaultGit,
                         InstalledAppLookup apps = {}, Duration timeout = never) {
    return GitStatusReader(
        clock_, timeout, GitStatusReader::baseEnvironment(test::gitFixtureEnvironment(dir_.path())),
        std::move(gitProgram), GitStatusReader::hasDeveloperGit, std::move(apps));
  }
  GitReadResult readOf(const GitStatusReader& gitReader, const fs::path& folder) {
    return runBlocking(gitReader.read(folder.string()));
  }
  // A git that logs each start to "starts" and answers by its arguments as `script` says.
  fs::path fakeGit(const std::string& script) {
    const fs::path program = dir_.path() / "fake-git";
    writeFile(program, "#!/bin/sh\necho \"$*\" >> " + starts().string() + "\n" + script);
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path starts() const { return dir_.path() / "starts"; }
  // A folder that looks like a working copy to the check made before git starts.
  fs::path fakeRepository() {
    const fs::path folder = dir_.path() / "fake-repo";
    fs::create_directories(folder / ".git");
    return folder;
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(GitStatusReading, ReadsARepositoryWithABareOrigin) {
  const fs::path origin = dir_.path() / "origin.git";
  const fs::path work = dir_.path() / "work";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"}, dir_.path());
  git(dir_.path(), {"clone", "-q", origin.string(), work.string()}, dir_.path());
  git(work, {"commit", "-q", "--allow-empty", "-m", "first"}, dir_.path());
  git(work, {"push", "-q", "-u", "origin", "main"}, dir_.path());
  git(work, {"remote", "set-head", "origin", "main"}, dir_.path());
  writeFile(work / "tracked.txt", "one");
  writeFile(work / "staged.txt", "one");
  git(work, {"add", "tracked.txt", "staged.txt"}, dir_.path());
  for (const char* subject : {"second", "third", "fourth"}) {
    git(work, {"commit", "-q", "--allow-empty", "-m", subject}, dir_.path());
  }
  writeFile(work / "tracked.txt", "two");
  writeFile(work / "staged.txt", "two");
  git(work, {"add", "staged.txt"}, dir_.path());
  writeFile(work / "new.txt", "new");

  const GitReadResult result = readOf(reader(), work);
  const auto* status = std::get_if<GitStatus>(&result.value);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->branch, "main");
  EXPECT_FALSE(status->detached);
  EXPECT_EQ(status->upstream, "origin/main");
  EXPECT_EQ(status->ahead, 3);
  EXPECT_EQ(status->behind, 0);
  EXPECT_EQ(status->changed, 1);
  EXPECT_EQ(status->staged, 1);
  EXPECT_EQ(status->untracked, 1);
  EXPECT_EQ(status->dirty, 3);
  EXPECT_EQ(status->remote, (dir_.path() / "origin").string());
  EXPECT_EQ(status->defaultBranch, "main");
  ASSERT_TRUE(status->lastCommit);
  EXPECT_EQ(status->lastCommit->subject, "fourth");
  EXPECT_EQ(status->lastCommit->author, "Test");
  EXPECT_EQ(status->lastCommit->sha.size(), 40U);
}

TEST_F(GitStatusReading, ARepositoryWithoutOriginHasNoRemoteOrDefaultBranch) {
  const fs::path work = dir_.path() / "alone";
  fs::create_directories(work);
  git(work, {"init", "-q", "-b", "trunk"}, dir_.path());
  const GitReadResult result = readOf(reader(), work);
  const auto* status = std::get_if<GitStatus>(&result.value);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->branch, "trunk");
  EXPECT_EQ(status->remote, std::nullopt);
  EXPECT_EQ(status->defaultBranch, std::nullopt);
  EXPECT_EQ(status->lastCommit, std::nullopt);
}

TEST_F(GitStatusReading, StartsNoGitWhereItMustNot) {
  const fs::path program = fakeGit("exit 0\n");
  const fs::path outside = dir_.path() / "plain";
  fs::create_directories(outside);
  EXPECT_EQ(readOf(reader(program.string()), outside),
            GitReadResult{GitReadResult::NotRepository{}});

  const fs::path app = fakeRepository();
  const InstalledAppLookup withoutSpec = [&](const std::string& folder) {
    return folder == app.string() ? std::optional<InstalledAppFolder>(InstalledAppFolder{})
                                  : std::nullopt;
  };
  EXPECT_EQ(readOf(reader(program.string(), withoutSpec), app),
            GitReadResult{GitReadResult::GitUnavailable{}});

  const GitStatusReader unavailable(clock_, never, {}, program.string(), [] { return false; }, {});
  EXPECT_EQ(readOf(unavailable, app), GitReadResult{GitReadResult::GitUnavailable{}});
  EXPECT_FALSE(fs::exists(starts()));

  // `run` itself does not ask whether git is available.
  const ToolRunOutcome ran = runBlocking(unavailable.run({"status"}, app.string()));
  EXPECT_EQ(ran, ToolRunOutcome::finished(""));
  EXPECT_EQ(test::contentOf(starts()).find("status") != std::string::npos, true);
}

TEST_F(GitStatusReading, StatusExitCodesDecideTheAnswer) {
  const fs::path folder = fakeRepository();
  const std::vector<std::pair<int, GitReadResult>> cases = {
      {128, GitReadResult{GitReadResult::NotRepository{}}},
      {1, GitReadResult{GitReadResult::GitUnavailable{}}},
  };
  for (const auto& [code, expected] : cases) {
    const fs::path program =
        fakeGit("case \"$*\" in *status*) exit " + std::to_string(code) + ";; esac\nexit 0\n");
    EXPECT_EQ(readOf(reader(program.string()), folder), expected) << code;
  }
}

TEST_F(GitStatusReading, AStatusRunIgnoringSIGTERMIsKilledAndTimedOut) {
  const fs::path folder = fakeRepository();
  const fs::path started = dir_.path() / "status-started";
  const fs::path program = fakeGit("case \"$*\" in *status*) trap '' TERM; : > " +
                                   started.string() + "; exec sleep 60;; esac\nexit 0\n");
  const GitStatusReader slow = reader(program.string(), {}, Duration::seconds(3));
  const GitReadResult result = runBlocking([&]() -> asio::awaitable<GitReadResult> {
    const Task<GitReadResult> reading(co_await asio::this_coro::executor,
                                      slow.read(folder.string()));
    co_await test::until([&] { return fs::exists(started); });
    co_await test::untilAdvancing(clock_, Duration::milliseconds(500),
                                  [&] { return reading.isFinished(); });
    co_return co_await reading.result();
  }());
  EXPECT_EQ(result, GitReadResult{GitReadResult::TimedOut{}});
}

TEST_F(GitStatusReading, ARemoteRunTimingOutTimesTheReadOut) {
  const fs::path folder = fakeRepository();
  const fs::path started = dir_.path() / "remote-started";
  const fs::path program = fakeGit("case \"$*\" in *get-url*) : > " + started.string() +
                                   "; exec sleep 60;; esac\nexit 0\n");
  const GitStatusReader slow = reader(program.string(), {}, Duration::seconds(3));
  const GitReadResult result = runBlocking([&]() -> asio::awaitable<GitReadResult> {
    const Task<GitReadResult> reading(co_await asio::this_coro::executor,
                                      slow.read(folder.string()));
    co_await test::until([&] { return fs::exists(started); });
    co_await test::untilAdvancing(clock_, Duration::milliseconds(500),
                                  [&] { return reading.isFinished(); });
    co_return co_await reading.result();
  }());
  EXPECT_EQ(result, GitReadResult{GitReadResult::TimedOut{}});
}

TEST(GitStatusReader, DefaultBranchNeedsAnOriginBranch) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string>>> cases =
      {{"origin/main\n", "main"},
       {"origin/", std::nullopt},
       {"upstream/main", std::nullopt},
       {std::nullopt, std::nullopt},
       {"", std::nullopt}};
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(GitStatusReader::defaultBranch(output), expected) << output.value_or("none");
  }
}

TEST(GitStatusReader, SandboxedReaderLaysTheAppEnvironmentOver) {
  ManualClock clock;
  Environment base = GitStatusReader::baseEnvironment(
      {{"HOME", "/home/ann"}, {"SECRET", "x"}, {"TMPDIR", "/tmp/ann"}});
  EXPECT_EQ(base.size(), 8U);
  EXPECT_FALSE(base.contains("SECRET"));
  base["XDG_CONFIG_HOME"] = "/home/ann/.config";
  const GitStatusReader plain(clock, never, base, "/opt/git");
  const SandboxSpec spec{AppID(), "/p", "f"};

  const GitStatusReader withHome = plain.sandboxed(spec, {{"HOME", "/sandbox/home"}});
  EXPECT_EQ(withHome.git(), "/opt/git");
  EXPECT_EQ(withHome.sandbox(), spec);
  EXPECT_EQ(withHome.environment().at("HOME"), "/sandbox/home");
  EXPECT_EQ(withHome.environment().at("XDG_CONFIG_HOME"), "/sandbox/home/.config");
  EXPECT_EQ(withHome.environment().at("TMPDIR"), "/tmp/ann");

  const GitStatusReader withoutHome = plain.sandboxed(spec, {{"LANG", "C"}});
  EXPECT_FALSE(withoutHome.environment().contains("XDG_CONFIG_HOME"));
  const GitStatusReader system(clock, never, base);
  EXPECT_EQ(system.sandboxed(spec, {}).git(), GitStatusReader::defaultGit);
}

}  // namespace
}  // namespace pierwick
