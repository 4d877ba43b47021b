// Tests of background fetches: a real fetch over file://, two worktrees of one repository
// waiting on one key (told from the queue's state), remotes that are never fetched, the
// environment and SSH rules, a fake git for failure output and for a run that ignores SIGTERM,
// and the last fetch date of a linked worktree.
#include "core/git/git_fetcher.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/json.h"
#include "core/base/manual_clock.h"
#include "core/base/one_shot.h"
#include "core/base/task.h"
#include "core/testing/file_contents.h"
#include "core/testing/git_fixture.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::runBlocking;
using test::TempDir;
using test::writeFile;

const Duration never = Duration::seconds(3600);

FetchResult failed(FetchError error) { return {FetchResult::Failed{std::move(error)}}; }

class Fetching : public ::testing::Test {
protected:
  void git(const fs::path& folder, std::vector<std::string> arguments) {
    test::git(folder, std::move(arguments), dir_.path());
  }
  // A bare origin with one commit on "main" and a clone of it over file://.
  fs::path clonedRepository() {
    const fs::path origin = dir_.path() / "origin.git";
    const fs::path seed = dir_.path() / "seed";
    fs::create_directories(seed);
    git(seed, {"init", "-q", "-b", "main"});
    git(seed, {"commit", "-q", "--allow-empty", "-m", "first"});
    git(dir_.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
    const fs::path work = dir_.path() / "work";
    git(dir_.path(), {"clone", "-q", "file://" + origin.string(), work.string()});
    return work;
  }
  GitFetcher fetcher(FetchQueue& queue, std::string program = GitStatusReader::defaultGit,
                     Duration timeout = never, InstalledAppLookup apps = {}) {
    const Environment process = test::gitFixtureEnvironment(dir_.path());
    GitStatusReader reader(clock_, never, GitStatusReader::baseEnvironment(process),
                           std::move(program), GitStatusReader::hasDeveloperGit, std::move(apps));
    return GitFetcher(std::move(reader), GitFetcher::environment(process), timeout, queue);
  }

  // A git answering the setup queries for `commonDir` (remote "origin") and running `fetchBody`
  // for a fetch.
  fs::path fakeGit(const std::string& commonDir, const std::string& fetchBody,
                   const std::string& configBody = "printf 'remote.origin.url\\nx\\000'") {
    const fs::path program = dir_.path() / "fake-git";
    writeFile(program, "#!/bin/sh\ncase \"$*\" in\n*rev-parse*) printf '%s\\n%s\\nHEAD\\n' " +
                           commonDir + " " + commonDir + "/FETCH_HEAD;;\n*config*) " + configBody +
                           ";;\n*fetch*) " + fetchBody + ";;\nesac\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  TempDir dir_;
  ManualClock clock_;
};

template <class Condition>
asio::awaitable<void> untilState(FetchQueue& queue, Condition condition) {
  while (true) {
    const FetchQueue::State state = co_await queue.state();
    if (condition(state)) {
      co_return;
    }
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

TEST_F(Fetching, FetchesOverFileAndDatesTheFetch) {
  const fs::path work = clonedRepository();
  runBlocking([&]() -> asio::awaitable<void> {
    FetchQueue queue(co_await asio::this_coro::executor, 2);
    const GitFetcher gitFetcher = fetcher(queue);
    fs::remove(work / ".git" / "FETCH_HEAD");
    EXPECT_EQ(co_await gitFetcher.lastFetchDate(work.string()), std::nullopt);
    const FetchResult fetched{FetchResult::Fetched{}};
    EXPECT_EQ(co_await gitFetcher.fetch(work.string()), fetched);
    EXPECT_NE(co_await gitFetcher.lastFetchDate(work.string()), std::nullopt);

    const FetchResult skipped{FetchResult::Skipped{}};
    const fs::path plain = dir_.path() / "plain";
    fs::create_directories(plain);
    EXPECT_EQ(co_await gitFetcher.fetch(plain.string()), skipped);
    const InstalledAppLookup everything = [](const std::string&) {
      return std::optional<InstalledAppFolder>(InstalledAppFolder{});
    };
    const GitFetcher appFetcher = fetcher(queue, GitStatusReader::defaultGit, never, everything);
    EXPECT_EQ(co_await appFetcher.fetch(work.string()), skipped);
    EXPECT_EQ(co_await appFetcher.lastFetchDate(work.string()), std::nullopt);
  }());
}

TEST_F(Fetching, RemotesThatAreNeverFetched) {
  const fs::path work = clonedRepository();
  git(work, {"config", "branch.main.remote", "-x"});
  fs::remove(work / ".git" / "FETCH_HEAD");
  runBlocking([&]() -> asio::awaitable<void> {
    FetchQueue queue(co_await asio::this_coro::executor, 2);
    const FetchResult skipped{FetchResult::Skipped{}};
    EXPECT_EQ(co_await fetcher(queue).fetch(work.string()), skipped);
  }());
  EXPECT_FALSE(fs::exists(work / ".git" / "FETCH_HEAD"));

  const fs::path alone = dir_.path() / "alone";
  fs::create_directories(alone);
  git(alone, {"init", "-q"});
  runBlocking([&]() -> asio::awaitable<void> {
    FetchQueue queue(co_await asio::this_coro::executor, 2);
    const FetchResult skipped{FetchResult::Skipped{}};
    EXPECT_EQ(co_await fetcher(queue).fetch(alone.string()), skipped);
  }());
}

TEST_F(Fetching, TwoWorktreesOfOneRepositoryTakeTurns) {
  const fs::path work = clonedRepository();
  const fs::path linked = dir_.path() / "linked";
  git(work, {"worktree", "add", "-q", "-b", "side", linked.string()});
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 2);
    const GitFetcher gitFetcher = fetcher(queue);
    const OneShot<bool> firstMayRun;
    const GitFetcher::Admit holdFirst = [firstMayRun] { return firstMayRun.wait(); };
    const Task<FetchResult> first(executor, gitFetcher.fetch(work.string(), holdFirst));
    co_await untilState(queue, [](const FetchQueue::State& state) { return state.running == 1; });
    const Task<FetchResult> second(executor, gitFetcher.fetch(linked.string()));
    co_await untilState(queue, [](const FetchQueue::State& state) {
      return state.waiting == std::deque<std::uint64_t>{0};
    });
    EXPECT_FALSE(second.isFinished());
    firstMayRun.resolve(true);
    const FetchResult fetched{FetchResult::Fetched{}};
    EXPECT_EQ(co_await first.result(), fetched);
    EXPECT_EQ(co_await second.result(), fetched);
    const FetchQueue::State after = co_await queue.state();
    EXPECT_EQ(after.resumptions, 1);
    EXPECT_EQ(after.running, 0);
  }());
}

TEST_F(Fetching, FailuresAreClassifiedFromGitsOutput) {
  const fs::path repo = dir_.path() / "fake-repo";
  fs::create_directories(repo / ".git");
  const std::string common = (repo / ".git").string();
  const std::vector<std::pair<std::string, FetchResult>> cases = {
      {"echo 'warning: odd'; exit 0", FetchResult{FetchResult::Fetched{}}},
      {"echo 'fatal: Authentication failed for x' >&2; exit 128", failed({FetchError::Auth{}})},
      {"exit 1", failed({FetchError::Other{"git fetch failed"}})},
      {"echo 'fatal: https://ann:pw@h.example/r broke'; exit 1",
       failed({FetchError::Other{"fatal: https://h.example/r broke"}})},
  };
  for (const auto& [fetchBody, expected] : cases) {
    const fs::path program = fakeGit(common, fetchBody);
    const FetchResult result = runBlocking([&]() -> asio::awaitable<FetchResult> {
      FetchQueue queue(co_await asio::this_coro::executor, 2);
      co_return co_await fetcher(queue, program.string()).fetch(repo.string());
    }());
    EXPECT_EQ(result, expected) << fetchBody;
  }

  const fs::path unreadable = fakeGit(common, "exit 0", "exit 1");
  const FetchResult noSetup = runBlocking([&]() -> asio::awaitable<FetchResult> {
    FetchQueue queue(co_await asio::this_coro::executor, 2);
    co_return co_await fetcher(queue, unreadable.string()).fetch(repo.string());
  }());
  EXPECT_EQ(noSetup, failed({FetchError::Other{"Couldn't read the repository's remotes"}}));
}

TEST_F(Fetching, AFetchIgnoringSIGTERMTimesOutWithTheFixedSentence) {
  const fs::path repo = dir_.path() / "fake-repo";
  fs::create_directories(repo / ".git");
  const fs::path started = dir_.path() / "fetch-started";
  const fs::path program = fakeGit((repo / ".git").string(),
                                   "trap '' TERM; : > " + started.string() + "; exec sleep 60");
  const FetchResult result = runBlocking([&]() -> asio::awaitable<FetchResult> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 2);
    const GitFetcher slow = fetcher(queue, program.string(), Duration::seconds(30));
    const Task<FetchResult> fetching(executor, slow.fetch(repo.string()));
    co_await test::until([&] { return fs::exists(started); });
    co_await test::untilAdvancing(clock_, Duration::milliseconds(500),
                                  [&] { return fetching.isFinished(); });
    co_return co_await fetching.result();
  }());
  ASSERT_EQ(result, failed({FetchError::Timeout{}}));
  EXPECT_EQ(std::get<FetchResult::Failed>(result.value).error.message(),
            "Fetch timed out after 30 s");
}

TEST_F(Fetching, LastFetchDateOfALinkedWorktreeIsTheNewerFetchHead) {
  const fs::path work = clonedRepository();
  const fs::path linked = dir_.path() / "linked";
  git(work, {"worktree", "add", "-q", "-b", "side", linked.string()});
  const fs::path commonHead = work / ".git" / "FETCH_HEAD";
  const fs::path ownHead = work / ".git" / "worktrees" / "linked" / "FETCH_HEAD";
  writeFile(commonHead, "");
  writeFile(ownHead, "");
  const auto dated = [](const fs::path& file, const char* text) {
    const Date date = *parseISO8601(text);
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(date));
    return date;
  };
  runBlocking([&]() -> asio::awaitable<void> {
    FetchQueue queue(co_await asio::this_coro::executor, 2);
    const GitFetcher gitFetcher = fetcher(queue);
    const std::optional<FetchSetup> setup = co_await gitFetcher.loadSetup(linked.string());
    EXPECT_TRUE(setup && setup->commonDir == fs::canonical(work / ".git").string());
    EXPECT_TRUE(setup && setup->branch == "side");
    EXPECT_TRUE(setup && setup->remote == "origin");

    dated(commonHead, "2026-01-01T00:00:00Z");
    const Date newer = dated(ownHead, "2026-02-01T00:00:00Z");
    EXPECT_EQ(co_await gitFetcher.lastFetchDate(linked.string()), newer);
    const Date newest = dated(commonHead, "2026-03-01T00:00:00Z");
    EXPECT_EQ(co_await gitFetcher.lastFetchDate(linked.string()), newest);
  }());
}

TEST(GitFetcher, EnvironmentSwitchesEveryPromptOff) {
  const Environment process = {{"HOME", "/home/ann"},
                               {"SSH_AUTH_SOCK", "/agent"},
                               {"GIT_SSH", "/usr/bin/ssh"},
                               {"EDITOR", "vi"},
                               {"PATH", "/mine"}};
  const Environment expected = {{"PATH", GitFetcher::searchPath},
                                {"LC_ALL", "C"},
                                {"GIT_OPTIONAL_LOCKS", "0"},
                                {"GIT_PAGER", "cat"},
                                {"PAGER", "cat"},
                                {"GIT_TERMINAL_PROMPT", "0"},
                                {"HOME", "/home/ann"},
                                {"GIT_ASKPASS", "/usr/bin/true"},
                                {"SSH_ASKPASS", "/usr/bin/true"},
                                {"SSH_ASKPASS_REQUIRE", "never"},
                                {"GCM_INTERACTIVE", "never"},
                                {"SSH_AUTH_SOCK", "/agent"},
                                {"GIT_SSH", "/usr/bin/ssh"}};
  EXPECT_EQ(GitFetcher::environment(process), expected);

  const std::string batch = "ssh -o BatchMode=yes -o ConnectTimeout=10";
  struct Case {
    Environment environment;
    std::optional<std::string> sshCommand;
    std::optional<std::string> forced;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, batch},
      {{}, "", batch},
      {{}, "ssh -i key", std::nullopt},
      {{{"GIT_SSH_COMMAND", "ssh -v"}}, std::nullopt, std::nullopt},
      {{{"GIT_SSH", "/usr/bin/ssh"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GitFetcher::sshCommandOverride(c.environment, c.sshCommand), c.forced);
  }
  const std::vector<std::string> arguments = GitFetcher::fetchArguments("/usr/bin/git", "/p", "o");
  EXPECT_EQ(arguments.size(), 17U);
  EXPECT_EQ(arguments[7], "credential.interactive=never");
  EXPECT_EQ(arguments[15], "--");
  EXPECT_EQ(arguments[16], "o");
}

}  // namespace
}  // namespace pierwick
