// Tests of reading worktrees: a real repository with linked worktrees (one locked with a
// reason, one moved by git, one whose folder was deleted), the porcelain table with the shapes
// git must not be believed on, every failure sentence of a listing, and what a folder's own
// ".git" entry says.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/json.h"
#include "core/base/manual_clock.h"
#include "core/base/task.h"
#include "core/git/worktree_git_dir.h"
#include "core/git/worktree_porcelain.h"
#include "core/git/worktree_reader.h"
#include "core/state/canonical_path.h"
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
using ::testing::UnorderedElementsAreArray;

const Duration never = Duration::seconds(3600);

WorktreeListResult listOf(const GitRunner& runner, const fs::path& folder) {
  BlockingPool pool(1);
  const WorktreeReader reader(runner, pool);
  return runBlocking(reader.list(folder.string()));
}

// A repository with a main checkout on "main" and three linked worktrees beside it.
class WorktreeRepository : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(repo());
    git(repo(), {"init", "-q", "-b", "main"}, dir_.path());
    git(repo(), {"commit", "-q", "--allow-empty", "-m", "first"}, dir_.path());
    git(repo(), {"worktree", "add", "-q", "-b", "trip", "../locked"}, dir_.path());
    git(repo(), {"worktree", "lock", "--reason", "on a trip", "../locked"}, dir_.path());
    git(repo(), {"worktree", "add", "-q", "-b", "moving", "../before"}, dir_.path());
    git(repo(), {"worktree", "move", "../before", "../after"}, dir_.path());
    git(repo(), {"worktree", "add", "-q", "--detach", "../gone"}, dir_.path());
    fs::remove_all(dir_.path() / "gone");
  }

  fs::path repo() const { return dir_.path() / "repo"; }
  std::string canonical(const std::string& name) const {
    return canonicalPath((dir_.path() / name).string());
  }
  GitRunner runner(std::string gitProgram = GitRunner::defaultGit) {
    return GitRunner(clock_, never,
                     GitRunner::baseEnvironment(test::gitFixtureEnvironment(dir_.path())),
                     std::nullopt, std::move(gitProgram));
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(WorktreeRepository, ListsEveryWorktreeWithCanonicalPathsAndConfirmedAdminFolders) {
  const WorktreeListResult result = listOf(runner(), dir_.path() / "after");
  const auto* ok = std::get_if<WorktreeListResult::Ok>(&result.value);
  ASSERT_NE(ok, nullptr) << std::get<WorktreeListResult::Failed>(result.value).message;
  EXPECT_EQ(ok->commonDir, canonical("repo/.git"));

  ASSERT_EQ(ok->worktrees.size(), 4u);
  const WorktreeInfo& main = ok->worktrees.front();
  EXPECT_EQ(main.path, canonical("repo"));
  EXPECT_EQ(main.branch, "main");
  EXPECT_TRUE(main.isMain);
  EXPECT_EQ(main.admin, "");
  ASSERT_TRUE(main.head.has_value());
  EXPECT_EQ(main.head->size(), 40u);

  std::vector<WorktreeInfo> linked(ok->worktrees.begin() + 1, ok->worktrees.end());
  for (WorktreeInfo& worktree : linked) {
    EXPECT_EQ(worktree.head, main.head);
    worktree.head.reset();
  }
  // git keeps the administrative folder's first name when it moves a worktree.
  const std::vector<WorktreeInfo> expected = {
      {canonical("locked"), std::nullopt, "trip", false, "on a trip", std::nullopt, "locked"},
      {canonical("after"), std::nullopt, "moving", false, std::nullopt, std::nullopt, "before"},
      {canonical("gone"), std::nullopt, std::nullopt, false, std::nullopt,
       "gitdir file points to non-existent location", std::nullopt},
  };
  EXPECT_THAT(linked, UnorderedElementsAreArray(expected));
}

TEST_F(WorktreeRepository, NamesWhyThereIsNoListing) {
  const fs::path fakeGit = dir_.path() / "fake-git";
  const auto answering = [&](const std::string& listing) {
    writeFile(fakeGit, "#!/bin/sh\ncase \"$*\" in\n*rev-parse*) echo " + repo().string() +
                           "/.git;;\n*) " + listing + ";;\nesac\n");
    fs::permissions(fakeGit, fs::perms::owner_all);
    return listOf(runner(fakeGit.string()), repo());
  };
  const std::pair<std::string, std::string> cases[] = {
      {"exit 3", "git worktree list exited with 3"},
      {"kill -9 $$", "git worktree list exited with a signal"},
      {"printf 'worktree /x'", "unexpected output from git worktree list"},
      {"exit 0", "unexpected output from git worktree list"},
  };
  for (const auto& [listing, sentence] : cases) {
    SCOPED_TRACE(listing);
    EXPECT_EQ(answering(listing), WorktreeListResult{WorktreeListResult::Failed{sentence}});
  }

  const fs::path plain = dir_.path() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(listOf(runner(), plain), WorktreeListResult{WorktreeListResult::Failed{
                                         "couldn't find the repository's git directory"}});
  const GitRunner unavailable(clock_, never, {}, std::nullopt, GitRunner::defaultGit,
                              [] { return false; });
  EXPECT_EQ(listOf(unavailable, repo()),
            WorktreeListResult{WorktreeListResult::Failed{"git isn't available"}});
}

TEST_F(WorktreeRepository, AListingThatOutlivesTheTimeLimitTimesOut) {
  const fs::path fakeGit = dir_.path() / "fake-git";
  const fs::path started = dir_.path() / "listing-started";
  writeFile(fakeGit, "#!/bin/sh\ncase \"$*\" in\n*rev-parse*) echo /x;;\n*) echo > " +
                         started.string() + "; exec sleep 60;;\nesac\n");
  fs::permissions(fakeGit, fs::perms::owner_all);
  const GitRunner slow(clock_, Duration::seconds(3), {}, std::nullopt, fakeGit.string());
  BlockingPool pool(1);
  const WorktreeReader reader(slow, pool);
  const WorktreeListResult result = runBlocking([&]() -> asio::awaitable<WorktreeListResult> {
    const Task<WorktreeListResult> listing(co_await asio::this_coro::executor,
                                           reader.list(repo().string()));
    co_await test::until([&] { return fs::exists(started) && clock_.sleeperCount() == 1; });
    clock_.advance(Duration::seconds(3));
    co_return co_await listing.result();
  }());
  EXPECT_EQ(result, WorktreeListResult{WorktreeListResult::Failed{"git worktree list timed out"}});
}

TEST(WorktreePorcelain, ReadsWellFormedListingsAndRefusesTheRest) {
  using namespace std::string_literals;
  const WorktreeInfo main{"/r", "abc", "main", true, std::nullopt, std::nullopt, std::nullopt};
  const WorktreeInfo locked{"/w", "def", std::nullopt, false, "", std::nullopt, std::nullopt};
  const std::pair<std::string, std::optional<std::vector<WorktreeInfo>>> cases[] = {
      {"worktree /r\0HEAD abc\0branch refs/heads/main\0\0"
       "worktree /w\0HEAD def\0detached\0locked\0\0"s,
       std::vector<WorktreeInfo>{main, locked}},
      {"worktree /b\0bare\0\0worktree /w\0HEAD def\0detached\0locked\0\0"s,
       std::vector<WorktreeInfo>{locked}},
      {"worktree /w\0locked why not\0prunable gone away\0branch topic\0\0"s,
       std::vector<WorktreeInfo>{
           {"/w", std::nullopt, "topic", true, "why not", "gone away", std::nullopt}}},
      {""s, std::vector<WorktreeInfo>{}},
      {"worktree /r\0HEAD abc\0"s, std::nullopt},
      {"worktree /r\0HEAD abc\0\0worktree /w\0HEAD def"s, std::nullopt},
      {"worktree /r\0worktree /w\0\0"s, std::nullopt},
      {"HEAD abc\0worktree /r\0\0"s, std::nullopt},
      {"worktree /r\xff\0\0"s, std::nullopt},
  };
  for (const auto& [bytes, worktrees] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(WorktreePorcelain::parse(bytes), worktrees);
  }
}

// The form the engine's snapshots carry: a locked worktree with an empty reason keeps its key, a
// detached one has no branch key.
TEST(WorktreeInfo, KeepsItsJSONForm) {
  const std::string text =
      R"({"admin":"w","head":"abc","isMain":false,"locked":"","path":"/w","prunable":"gone"})";
  const WorktreeInfo info{"/w", "abc", std::nullopt, false, "", "gone", "w"};
  EXPECT_EQ(json(info).dump(), text);
  EXPECT_EQ(json::parse(text).get<WorktreeInfo>(), info);
  const WorktreeIdentity identity{"/r/.git", ""};
  EXPECT_EQ(json(identity).dump(), R"({"admin":"","commonDir":"/r/.git"})");
  EXPECT_EQ(json::parse(R"({"admin":"","commonDir":"/r/.git"})").get<WorktreeIdentity>(), identity);
}

TEST(WorktreeGitDir, ReadsWhatAFoldersGitEntrySays) {
  TempDir dir;
  const fs::path root = dir.path();
  const fs::path admin = root / "repo/.git/worktrees/feature";
  fs::create_directories(admin);
  fs::create_directories(root / "other/.git/worktrees/feature");
  fs::create_directories(root / "odd/.git/elsewhere/feature");
  writeFile(admin / "commondir", "../..\n");
  writeFile(root / "other/.git/worktrees/feature/commondir", "../../../../repo/.git\n");
  writeFile(root / "odd/.git/elsewhere/feature/commondir", "../..\n");
  const std::string repoGit = canonicalPath((root / "repo/.git").string());

  const std::pair<std::string, std::optional<WorktreeIdentity>> cases[] = {
      {"", WorktreeIdentity{repoGit, ""}},  // the main checkout itself
      {"\n\ngitdir: ../repo/.git/worktrees/feature\n", WorktreeIdentity{repoGit, "feature"}},
      {"gitdir: " + admin.string() + " \n", WorktreeIdentity{repoGit, "feature"}},
      {"GITDIR: ../repo/.git/worktrees/feature\n", std::nullopt},
      {"gitdir: ../odd/.git/elsewhere/feature\n", std::nullopt},
      {"gitdir: ../other/.git/worktrees/feature\n", std::nullopt},
      {"gitdir: ../missing/.git/worktrees/feature\n", std::nullopt},
  };
  const fs::path checkout = root / "checkout";
  for (const auto& [gitFile, identity] : cases) {
    SCOPED_TRACE(gitFile);
    if (gitFile.empty()) {
      EXPECT_EQ(WorktreeGitDir::read((root / "repo").string()), identity);
      continue;
    }
    fs::create_directories(checkout);
    writeFile(checkout / ".git", gitFile);
    EXPECT_EQ(WorktreeGitDir::read(checkout.string()), identity);
  }
  EXPECT_EQ(WorktreeGitDir::read((root / "nowhere").string()), std::nullopt);
}

}  // namespace
}  // namespace pierwick
