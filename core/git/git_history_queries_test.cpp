// Tests of the history questions on real repositories: head states (no commits, detached),
// the relation to a saved head in full and shallow clones (ahead, diverged, pruned, moved back
// or forward), new commits under a limit, the root commit and the folder's prefix; and the
// malformed saved heads that must never reach git.
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/manual_clock.h"
#include "core/git/git_status_reader.h"
#include "core/testing/file_contents.h"
#include "core/testing/git_fixture.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::runBlocking;
using test::TempDir;

const Duration never = Duration::seconds(3600);

class GitHistory : public ::testing::Test {
protected:
  std::string git(const fs::path& folder, std::vector<std::string> arguments) {
    return test::git(folder, std::move(arguments), dir_.path());
  }
  fs::path repository(const std::string& name) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    return folder;
  }
  std::string commit(const fs::path& folder, const std::string& subject) {
    git(folder, {"commit", "-q", "--allow-empty", "-m", subject});
    return git(folder, {"rev-parse", "HEAD"});
  }
  GitStatusReader reader(std::string program = GitStatusReader::defaultGit,
                         std::function<bool()> isAvailable = GitStatusReader::hasDeveloperGit) {
    return GitStatusReader(
        clock_, never, GitStatusReader::baseEnvironment(test::gitFixtureEnvironment(dir_.path())),
        std::move(program), std::move(isAvailable));
  }
  HistoryRelation relationOf(const std::string& baseline, const fs::path& folder) {
    return runBlocking(reader().historyRelation(baseline, folder.string()));
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(GitHistory, HeadStateNamesCommitAndBranch) {
  const fs::path outside = dir_.path() / "plain";
  fs::create_directories(outside);
  // The repository test comes before the availability check, and starts nothing.
  const auto unavailable = [] { return false; };
  EXPECT_EQ(runBlocking(reader("/nonexistent", unavailable).headState(outside.string())),
            HeadState{});

  const fs::path repo = repository("repo");
  EXPECT_EQ(runBlocking(reader().headState(repo.string())), (HeadState{std::nullopt, "main"}));
  const std::string first = commit(repo, "first");
  EXPECT_EQ(runBlocking(reader().headState(repo.string())), (HeadState{first, "main"}));
  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(runBlocking(reader().headState(repo.string())), (HeadState{first, std::nullopt}));
  EXPECT_EQ(runBlocking(reader("/nonexistent").headState(repo.string())), std::nullopt);
}

TEST_F(GitHistory, RelationInAFullClone) {
  const fs::path repo = repository("repo");
  const std::string base = commit(repo, "base");
  for (int index = 0; index < 3; ++index) {
    commit(repo, "more");
  }
  EXPECT_EQ(relationOf(base, repo), HistoryRelation::ahead(3));

  git(repo, {"checkout", "-q", "-b", "side", base});
  commit(repo, "side");
  const std::string sideHead = git(repo, {"rev-parse", "HEAD"});
  git(repo, {"checkout", "-q", "main"});
  EXPECT_EQ(relationOf(sideHead, repo), HistoryRelation::rewritten());

  git(repo, {"branch", "-q", "-D", "side"});
  git(repo, {"reflog", "expire", "--expire=now", "--all"});
  git(repo, {"gc", "-q", "--prune=now"});
  EXPECT_EQ(relationOf(sideHead, repo), HistoryRelation::rewritten());
}

TEST_F(GitHistory, MalformedSavedHeadsNeverReachGit) {
  const fs::path starts = dir_.path() / "starts";
  const fs::path program = dir_.path() / "fake-git";
  test::writeFile(program, "#!/bin/sh\necho \"$*\" >> " + starts.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path repo = repository("repo");
  const std::string head = commit(repo, "first");
  std::string upper = head;
  for (char& digit : upper) {
    digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
  }
  for (const std::string& saved : {upper, head.substr(0, 39), head + "0", " " + head}) {
    EXPECT_EQ(runBlocking(reader(program.string()).historyRelation(saved, repo.string())),
              HistoryRelation::rewritten())
        << saved;
    EXPECT_TRUE(runBlocking(reader(program.string()).newCommits(saved, 5, repo.string())).empty());
  }
  EXPECT_TRUE(runBlocking(reader(program.string()).newCommits(head, 0, repo.string())).empty());
  EXPECT_FALSE(fs::exists(starts));
  EXPECT_TRUE(GitStatusReader::isFullSHA(std::string(64, 'a')));
}

TEST_F(GitHistory, RelationInAShallowClone) {
  const fs::path origin = repository("origin");
  const std::string old = commit(origin, "old");
  commit(origin, "one");
  commit(origin, "two");
  const std::string top = commit(origin, "three");
  const fs::path shallow = dir_.path() / "shallow";
  git(dir_.path(), {"clone", "-q", "--depth", "2", "file://" + origin.string(), shallow.string()});
  EXPECT_EQ(relationOf(old, shallow), HistoryRelation::aheadUncounted());

  commit(shallow, "forward");
  EXPECT_EQ(relationOf(top, shallow), HistoryRelation::aheadUncounted());
  git(shallow, {"reset", "-q", "--hard", top + "~1"});
  EXPECT_EQ(relationOf(top, shallow), HistoryRelation::rewritten());
}

TEST_F(GitHistory, NewCommitsRootAndPrefix) {
  const fs::path repo = repository("repo");
  const std::string root = commit(repo, "root");
  for (int index = 1; index <= 12; ++index) {
    commit(repo, "change " + std::to_string(index));
  }
  const std::vector<GitLogLine> commits = runBlocking(reader().newCommits(root, 5, repo.string()));
  ASSERT_EQ(commits.size(), 5U);
  EXPECT_EQ(commits.front().subject, "change 12");
  EXPECT_EQ(commits.back().subject, "change 8");
  EXPECT_EQ(commits.front().shortSHA, git(repo, {"rev-parse", "--short", "HEAD"}));

  EXPECT_EQ(runBlocking(reader().rootCommit(repo.string())), root);
  fs::create_directories(repo / "app" / "web");
  EXPECT_EQ(runBlocking(reader().repositoryPrefix((repo / "app" / "web").string())), "app/web");
  EXPECT_EQ(runBlocking(reader().repositoryPrefix(repo.string())), "");
  const fs::path outside = dir_.path() / "plain";
  fs::create_directories(outside);
  EXPECT_EQ(runBlocking(reader().rootCommit(outside.string())), std::nullopt);
}

}  // namespace
}  // namespace pierwick
