// Tests of running git: the fixed arguments in front of every command, the environment made from
// the engine's own without anything else of it, and standard error kept out of the answer.
#include "core/git/git_runner.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/manual_clock.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(GitRunner, RunsGitWithItsFixedArgumentsAndOnlyTheBaseEnvironment) {
  test::TempDir dir;
  const fs::path fakeGit = dir.path() / "git";
  test::writeFile(fakeGit,
                  "#!/bin/sh\necho noise >&2\nprintf '%s|' \"$@\"\necho\nexport -p | sort\n");
  fs::permissions(fakeGit, fs::perms::owner_all);
  const Environment engine{{"HOME", "/home/ann"},
                           {"GIT_CONFIG_GLOBAL", "/home/ann/.gitconfig"},
                           {"SSH_AUTH_SOCK", "/run/agent"},
                           {"PATH", "/home/ann/bin:/usr/bin"}};
  ManualClock clock;
  const GitRunner runner(clock, Duration::seconds(3600), GitRunner::baseEnvironment(engine),
                         std::nullopt, fakeGit.string());

  const ToolRunOutcome outcome =
      test::runBlocking(runner.run({"status", "--porcelain"}, dir.path().string()));
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  ASSERT_NE(finished, nullptr);
  EXPECT_THAT(finished->output,
              testing::StartsWith("--no-pager|-c|core.fsmonitor=false|-c|core.hooksPath=/dev/"
                                  "null|-C|" +
                                  dir.path().string() + "|status|--porcelain|\n"));
  for (const char* entry :
       {"HOME='/home/ann'", "GIT_CONFIG_GLOBAL='/home/ann/.gitconfig'", "LC_ALL='C'",
        "GIT_OPTIONAL_LOCKS='0'", "GIT_PAGER='cat'", "PAGER='cat'", "GIT_TERMINAL_PROMPT='0'",
        "PATH='/usr/bin:/bin:/usr/sbin:/sbin'"}) {
    EXPECT_THAT(finished->output, HasSubstr(entry));
  }
  EXPECT_THAT(finished->output, Not(HasSubstr("SSH_AUTH_SOCK")));
  EXPECT_THAT(finished->output, Not(HasSubstr("noise")));
}

TEST(GitRunner, IsAvailableWhenItsGitIsAnExecutableFile) {
  ManualClock clock;
  EXPECT_TRUE(GitRunner(clock, Duration::seconds(3), {}).isAvailable());
  EXPECT_FALSE(
      GitRunner(clock, Duration::seconds(3), {}, std::nullopt, "/nonexistent/git").isAvailable());
}

}  // namespace
}  // namespace pierwick
