// Tests of running gh: a fake gh answering by its arguments (fixture JSON, a warning before it,
// failures of each class, a hang), what of the app's environment reaches it and where it runs,
// the token and sign-in answers, the remotes and branches refused before any run, and locating.
#include "core/github/github_cli.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/json.h"
#include "core/base/manual_clock.h"
#include "core/base/task.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::runBlocking;
using test::TempDir;
using test::writeFile;

const Date now = *parseISO8601("2026-12-17T12:00:00Z");
const Duration never = Duration::seconds(3600);

class GitHubCLIRun : public ::testing::Test {
protected:
  // A gh that logs its arguments and answers as `script` says (a case body over "$*").
  fs::path fakeGh(const std::string& script) {
    const fs::path program = dir_.path() / "gh";
    writeFile(program, "#!/bin/sh\necho \"$*\" >> " + calls().string() + "\ncase \"$*\" in\n" +
                           script + "\nesac\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path calls() const { return dir_.path() / "calls"; }
  std::size_t callCount() const {
    if (!fs::exists(calls())) {
      return 0;
    }
    const std::string text = test::contentOf(calls());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  GitHubReadResult statusOf(const fs::path& program, const std::string& remote,
                            const std::string& branch) {
    const GitHubCLI gh(clock_, program.string(), {{"HOME", dir_.path().string()}}, never);
    return runBlocking(gh.status(remote, branch, now));
  }

  TempDir dir_;
  ManualClock clock_;
};

GitHubReadResult failed(std::string message) {
  return {GitHubReadResult::Failed{std::move(message)}};
}

TEST_F(GitHubCLIRun, ReadsThePullRequestAfterAWarningLine) {
  const fs::path program = fakeGh(
      R"(*"pr list --repo acme/shop --head feature --state open --limit 10 --json number,title,url,state,isDraft,reviewDecision,statusCheckRollup,isCrossRepository"*)
  echo 'A new release of gh is available' >&2
  echo '[{"number":3,"title":"T","url":"https://github.com/acme/shop/pull/3","state":"OPEN"}]';;
*) exit 9;;)");
  const GitHubReadResult result = statusOf(program, "github.com/acme/shop", "feature");
  const auto* status = std::get_if<GitHubReadResult::Status>(&result.value);
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->status.pr);
  EXPECT_EQ(status->status.pr->number, 3);
  EXPECT_EQ(status->status.fetchedAt, now);
  EXPECT_EQ(callCount(), 1U);
}

TEST_F(GitHubCLIRun, FallsBackToTheLatestRunAndClassifiesFailures) {
  struct Case {
    std::string name;
    std::string script;
    GitHubReadResult expected;
    std::size_t runs;
  };
  const std::string emptyPrs = "*\"pr list\"*) echo '[]';;\n";
  const std::vector<Case> cases = {
      {"both empty", emptyPrs + "*\"run list\"*) echo '[]';;",
       GitHubReadResult{GitHubReadResult::Status{GitHubStatus{
           std::nullopt, {CheckRollup::None{}}, std::nullopt, std::nullopt, false, now}}},
       2},
      {"no pull request twice", "*) echo 'no pull requests found for branch' >&2; exit 1;;",
       failed("no pull request"), 2},
      {"forbidden", "*\"pr list\"*) echo 'HTTP 403: Forbidden' >&2; exit 1;;",
       GitHubReadResult{GitHubReadResult::NoAccess{}}, 1},
      {"rate limited", "*) echo 'API rate limit exceeded' >&2; exit 1;;",
       GitHubReadResult{GitHubReadResult::RateLimited{}}, 1},
      {"not logged in run", emptyPrs + "*) echo 'not logged in' >&2; exit 4;;",
       GitHubReadResult{GitHubReadResult::NotLoggedIn{}}, 2},
      {"unreadable", "*) echo '<html>';;", failed("unexpected gh output"), 1},
      {"unreadable run", emptyPrs + "*) echo '{}';;", failed("unexpected gh output"), 2},
      {"other", "*) echo 'boom https://u:p@h.example/x' >&2; exit 1;;",
       failed("boom https://h.example/x"), 1},
  };
  for (const Case& c : cases) {
    fs::remove(calls());
    const fs::path program = fakeGh(c.script);
    EXPECT_EQ(statusOf(program, "github.com/acme/shop", "main"), c.expected) << c.name;
    EXPECT_EQ(callCount(), c.runs) << c.name;
  }
  EXPECT_EQ(statusOf(dir_.path() / "missing-gh", "github.com/acme/shop", "main"),
            failed("gh failed"));
}

TEST_F(GitHubCLIRun, RefusesBranchesAndRemotesBeforeRunning) {
  const fs::path program = fakeGh("*\"--repo ghe.example/acme/shop \"*) echo '[]';;\n*) exit 1;;");
  EXPECT_EQ(statusOf(program, "github.com/acme/shop", " \t\n"), failed("no branch"));
  EXPECT_EQ(statusOf(program, "github.com/shop", "main"), failed("not a GitHub remote"));
  EXPECT_EQ(callCount(), 0U);
  const GitHubReadResult other = statusOf(program, "ghe.example/acme/shop", "main");
  EXPECT_TRUE(std::holds_alternative<GitHubReadResult::Status>(other.value));
}

TEST_F(GitHubCLIRun, AHangingGhTimesOut) {
  const fs::path started = dir_.path() / "started";
  const fs::path program = fakeGh("*) trap '' TERM; : > " + started.string() + "; exec sleep 60;;");
  const GitHubCLI gh(clock_, program.string(), {}, Duration::seconds(10));
  const GitHubReadResult result = runBlocking([&]() -> asio::awaitable<GitHubReadResult> {
    const Task<GitHubReadResult> reading(co_await asio::this_coro::executor,
                                         gh.status("github.com/a/b", "main", now));
    co_await test::until([&] { return fs::exists(started); });
    co_await test::untilAdvancing(clock_, Duration::milliseconds(500),
                                  [&] { return reading.isFinished(); });
    co_return co_await reading.result();
  }());
  EXPECT_EQ(result, failed("gh timed out"));
}

TEST_F(GitHubCLIRun, OnlyTheListedVariablesReachGhAndItRunsInHomeOrRoot) {
  const fs::path seen = dir_.path() / "seen";
  const fs::path program =
      fakeGh("*) { pwd; env | sort; } > " + seen.string() + "; printf 'gho_secret\\n';;");
  const Environment app = {{"PATH", "/mine"},
                           {"GH_TOKEN", "t"},
                           {"EDITOR", "vi"},
                           {"GH_CONFIG_DIR", "/c"},
                           {"SSH_AUTH_SOCK", "/a"}};
  const GitHubCLI gh(clock_, program.string(), GitHubCLI::environment(app), never);
  // Compared without printing: a token never reaches test output.
  EXPECT_TRUE(runBlocking(gh.token(GitHubCLI::publicHost)) == "gho_secret");
  const std::string text = test::contentOf(seen);
  EXPECT_TRUE(text.starts_with("/\n")) << "runs in / without HOME";
  EXPECT_NE(text.find("GH_TOKEN=t\n"), std::string::npos);
  EXPECT_NE(text.find("GH_PROMPT_DISABLED=1\n"), std::string::npos);
  EXPECT_NE(text.find("GH_CONFIG_DIR=/c\n"), std::string::npos);
  EXPECT_EQ(text.find("EDITOR"), std::string::npos);
  EXPECT_EQ(text.find("SSH_AUTH_SOCK"), std::string::npos);
  EXPECT_EQ(text.find("/mine"), std::string::npos);
  EXPECT_EQ(GitHubCLI::environment(app).size(), 11U);
}

TEST_F(GitHubCLIRun, TokenAndSignIn) {
  const fs::path program = fakeGh(
      "*\"auth token --hostname empty\"*) echo;;\n"
      "*\"auth token\"*) echo abc;;\n"
      "*\"auth status --hostname github.com\"*) exit 0;;\n"
      "*) exit 1;;");
  const GitHubCLI gh(clock_, program.string(), {}, never);
  EXPECT_TRUE(runBlocking(gh.token("github.com")) == "abc");
  EXPECT_FALSE(runBlocking(gh.token("empty")).has_value());
  EXPECT_TRUE(runBlocking(gh.isLoggedIn("github.com")));
  EXPECT_FALSE(runBlocking(gh.isLoggedIn("ghe.example")));
}

TEST_F(GitHubCLIRun, LocatesAnExecutableCandidateOrAsksTheShell) {
  const fs::path program = fakeGh("*) exit 0;;");
  const fs::path plain = dir_.path() / "not-executable";
  writeFile(plain, "");
  bool asked = false;
  const GitHubCLI::ShellLocator answering =
      [&](std::optional<std::string>, Environment,
          Duration) -> asio::awaitable<std::optional<std::string>> {
    asked = true;
    co_return "gh";
  };
  const std::vector<std::string> missing = {plain.string(), "/nonexistent/gh"};
  EXPECT_EQ(runBlocking(GitHubCLI::locate(std::nullopt, {}, missing, {})), std::nullopt);
  EXPECT_EQ(runBlocking(GitHubCLI::locate(std::nullopt, {}, missing, answering)), std::nullopt);
  EXPECT_TRUE(asked);
  const std::vector<std::string> present = {"/nonexistent/gh", program.string()};
  EXPECT_EQ(runBlocking(GitHubCLI::locate(std::nullopt, {}, present, {})), program.string());
}

}  // namespace
}  // namespace pierwick
