// Tests of reading the current branch from a folder's files, on repositories made by the git
// command itself, so that the layouts are the ones users have: plain, linked worktree, detached.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/git/git_branch.h"
#include "core/git/worktree_git_dir.h"
#include "core/testing/file_contents.h"
#include "core/testing/program_run.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Runs git in `folder` with no user or system configuration and gives its standard output.
std::string git(const fs::path& folder, std::vector<std::string> arguments) {
  std::vector<std::string> command = {"/usr/bin/git",
                                      "-C",
                                      folder.string(),
                                      "-c",
                                      "user.name=Test",
                                      "-c",
                                      "user.email=test@example.test",
                                      "-c",
                                      "commit.gpgsign=false"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const Environment environment = {{"GIT_CONFIG_NOSYSTEM", "1"},
                                   {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"LC_ALL", "C"},
                                   {"HOME", folder.parent_path().string()}};
  const test::ProgramRun run = test::runProgram(command, "/", environment, true);
  EXPECT_TRUE(run.succeeded()) << "git " << arguments.front() << ": " << run.output;
  std::string text = run.output;
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

class GitBranchTest : public ::testing::Test {
protected:
  void SetUp() override {
    repo_ = dir_.path() / "shop";
    fs::create_directories(repo_ / "web" / "src" / "pages");
    git(repo_, {"init", "-q", "-b", "main"});
    writeFile(repo_ / "README", "shop\n");
    git(repo_, {"add", "README"});
    git(repo_, {"commit", "-q", "-m", "first"});
  }

  TempDir dir_;
  fs::path repo_;
};

TEST_F(GitBranchTest, ReadsTheBranchOfARepositoryFromAnyFolderInIt) {
  EXPECT_EQ(GitBranch::current(repo_.string()), "main");
  EXPECT_EQ(GitBranch::current((repo_ / "web" / "src" / "pages").string()), "main");
  EXPECT_EQ(GitBranch::current((repo_ / "web" / ".." / "web" / "src").string()), "main");
  EXPECT_TRUE(GitBranch::isInsideRepository((repo_ / "web" / "src" / "pages").string()));

  git(repo_, {"checkout", "-q", "-b", "feature/login"});
  EXPECT_EQ(GitBranch::current((repo_ / "web").string()), "feature/login");
}

TEST_F(GitBranchTest, ALinkedWorktreeHasItsOwnBranch) {
  const fs::path worktree = dir_.path() / "shop-topic";
  git(repo_, {"worktree", "add", "-q", "-b", "topic", worktree.string()});
  ASSERT_TRUE(fs::is_regular_file(worktree / ".git"));

  EXPECT_EQ(GitBranch::current(worktree.string()), "topic");
  EXPECT_EQ(GitBranch::current(repo_.string()), "main");

  // git may write the path relative to the folder holding the ".git" file.
  writeFile(worktree / ".git", "gitdir: ../shop/.git/worktrees/shop-topic\n");
  fs::create_directories(worktree / "deep");
  EXPECT_EQ(GitBranch::current((worktree / "deep").string()), "topic");
}

TEST_F(GitBranchTest, ADetachedHeadGivesItsShortCommitAndAnUnbornBranchItsName) {
  const std::string commit = git(repo_, {"rev-parse", "HEAD"});
  git(repo_, {"checkout", "-q", "--detach"});
  EXPECT_EQ(GitBranch::current(repo_.string()), commit.substr(0, 7));

  const fs::path fresh = dir_.path() / "fresh";
  fs::create_directory(fresh);
  git(fresh, {"init", "-q", "-b", "trunk"});
  EXPECT_EQ(GitBranch::current(fresh.string()), "trunk");
}

TEST_F(GitBranchTest, TheNearestDotGitDecidesEvenWhenItIsUnusable) {
  const fs::path nested = repo_ / "vendor" / "lib";
  fs::create_directories(nested);
  writeFile(nested / ".git", "not a gitdir line\n");
  EXPECT_EQ(GitBranch::current((nested / "sub").string()), std::nullopt);
  EXPECT_TRUE(GitBranch::isInsideRepository(nested.string()));

  const fs::path outside = dir_.path() / "plain";
  fs::create_directory(outside);
  EXPECT_FALSE(GitBranch::isInsideRepository(outside.string()));
  EXPECT_EQ(GitBranch::current(outside.string()), std::nullopt);
}

TEST(GitBranch, ReadHeadReportsBranchesRefsAndShortCommits) {
  TempDir dir;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ref: refs/heads/feature/login\n", "feature/login"},
      {"ref: refs/tags/release", "refs/tags/release"},
      {"0123456789abcdef0123456789abcdef01234567\n", "0123456"},
      {"  ABCDEF0123 \r\n", "ABCDEF0"},
      {"abc12", std::nullopt},
      {"0123456789abcdeg", std::nullopt},
      {"\n\n", std::nullopt},
      {"ref: refs/heads/\xff", std::nullopt},
  };
  for (const auto& [text, branch] : cases) {
    SCOPED_TRACE(text);
    writeFile(dir.path() / "HEAD", text);
    EXPECT_EQ(GitBranch::readHead(dir.path() / "HEAD"), branch);
  }
  EXPECT_EQ(GitBranch::readHead(dir.path() / "missing"), std::nullopt);
}

TEST(WorktreeGitDir, ParsesTheFirstLineOnly) {
  TempDir dir;
  const fs::path base = "/home/ann/shop-topic";
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"gitdir: /home/ann/shop/.git/worktrees/topic\n", "/home/ann/shop/.git/worktrees/topic"},
      {"\r\n\ngitdir:\t../shop/./.git/worktrees/topic/ \t\n",
       "/home/ann/shop/.git/worktrees/topic"},
      // Next line, and the Unicode line separator, end lines too.
      {"\xC2\x85gitdir: x\xE2\x80\xA8gitdir: y", "/home/ann/shop-topic/x"},
      {"# comment\ngitdir: /elsewhere", std::nullopt},
      {"GITDIR: /elsewhere", std::nullopt},
      {"gitdir:   \n", std::nullopt},
      {"gitdir: /caf\xC3", std::nullopt},
  };
  for (const auto& [text, folder] : cases) {
    SCOPED_TRACE(text);
    writeFile(dir.path() / ".git", text);
    EXPECT_EQ(WorktreeGitDir::parse(dir.path() / ".git", base), folder);
  }
}

}  // namespace
}  // namespace pierwick
