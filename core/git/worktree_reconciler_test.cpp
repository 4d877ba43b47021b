// Tests of deciding about worktree copies: the reconciliation table over a listing with locked,
// moved and prunable worktrees, the folder probe over real folders (an unplugged removable
// volume among them), the presence's sentences and JSON form, and worktree references.
#include "core/git/worktree_reconciler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/git/worktree_reference.h"
#include "core/testing/forked_child.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

const FolderProbeResult exists{FolderProbeResult::Exists{}};
const FolderProbeResult absent{FolderProbeResult::Absent{}};
const FolderProbeResult offline{FolderProbeResult::Unavailable{"volume not available"}};

WorktreeInfo listed(std::string path, std::string admin) {
  return WorktreeInfo{std::move(path), "abc",        std::nullopt,    false,
                      std::nullopt,    std::nullopt, std::move(admin)};
}

const WorktreeListResult listing{WorktreeListResult::Ok{
    "/r/.git",
    {
        WorktreeInfo{"/r", "abc", "main", true, std::nullopt, std::nullopt, ""},
        [] {
          WorktreeInfo info = listed("/w/locked", "locked");
          info.locked = "on a trip";
          return info;
        }(),
        [] {
          WorktreeInfo info = listed("/w/locked-plain", "plain");
          info.locked = "";
          return info;
        }(),
        listed("/w/after", "before"),
        [] {
          WorktreeInfo info = listed("/w/pruned", "pruned");
          info.prunable = "gitdir file points to non-existent location";
          return info;
        }(),
        [] {
          WorktreeInfo info = listed("/w/pruned-plain", "pruned-plain");
          info.prunable = "";
          return info;
        }(),
        [] {
          WorktreeInfo info = listed("/w/stale-move", "moved");
          info.prunable = "";
          return info;
        }(),
    }}};

WorktreeAction presence(const AppID& id, WorktreePresence value) {
  return {WorktreeAction::Presence{id, std::move(value)}};
}

TEST(WorktreeReconciler, DecidesEachCopyFromTheListingAndItsFolder) {
  // A copy on an unplugged volume goes through the real probe.
  const std::string unplugged = "/media/pierwick-nobody/unplugged/shop";
  const AppID id = AppID::random();
  const std::vector<std::tuple<std::string, std::string, FolderProbeResult, WorktreeAction>> cases =
      {
          {"/w/after", "before", exists, presence(id, WorktreePresence::present())},
          {"/w/after", "before", absent, presence(id, WorktreePresence::missing())},
          {"/w/after", "before", offline,
           presence(id, WorktreePresence::unavailable("volume not available"))},
          {"/w/locked", "locked", exists, presence(id, WorktreePresence::present())},
          {"/w/locked", "locked", offline,
           presence(id, WorktreePresence::unavailable("locked: on a trip"))},
          {"/w/locked-plain", "plain", absent,
           presence(id, WorktreePresence::unavailable("locked"))},
          {"/w/unlisted", "x", exists,
           presence(id, WorktreePresence::broken("git no longer lists this worktree"))},
          {"/w/pruned", "pruned", exists,
           presence(id, WorktreePresence::broken("gitdir file points to non-existent location"))},
          {"/w/pruned-plain", "pruned-plain", exists,
           presence(id, WorktreePresence::broken("git no longer lists this worktree"))},
          {"/w/before", "before", absent, WorktreeAction{WorktreeAction::Relink{id, "/w/after"}}},
          {"/w/before", "before", offline, WorktreeAction{WorktreeAction::Relink{id, "/w/after"}}},
          {"/w/older", "moved", absent, WorktreeAction{WorktreeAction::Gone{id}}},
          {"/w/unlisted", "", absent, WorktreeAction{WorktreeAction::Gone{id}}},
          {"/w/unlisted", "x", offline,
           presence(id, WorktreePresence::unavailable("volume not available"))},
          {unplugged, "x", absent,
           presence(id, WorktreePresence::unavailable("volume not available"))},
      };
  for (const auto& [path, admin, probed, expected] : cases) {
    SCOPED_TRACE(path + " " + admin);
    const WorktreeReconciler::FolderProbe probe = [&](std::string_view probedPath) {
      EXPECT_EQ(probedPath, path);
      return probedPath == unplugged ? WorktreeFolderProbe::probe(probedPath) : probed;
    };
    const std::vector<WorktreeAction> actions =
        WorktreeReconciler::reconcile({{id, path, "/r/.git", admin}}, listing, probe);
    EXPECT_EQ(actions, std::vector<WorktreeAction>{expected});
  }
}

TEST(WorktreeReconciler, LeavesACopyOfAnotherRepositoryAlone) {
  const AppID id = AppID::random();
  const auto probe = [](std::string_view) { return absent; };
  EXPECT_EQ(
      WorktreeReconciler::reconcile({{id, "/w/after", "/other/.git", "before"}}, listing, probe),
      std::vector<WorktreeAction>{});
}

TEST(WorktreeReconciler, OnlyRecordsWhatIsOnDiskWhenGitCannotBeRead) {
  const WorktreeListResult failed{WorktreeListResult::Failed{"git isn't available"}};
  const AppID first = AppID::random();
  const AppID second = AppID::random();
  const AppID third = AppID::random();
  const std::map<std::string, FolderProbeResult, std::less<>> disk = {
      {"/w/a", exists}, {"/w/b", absent}, {"/w/c", offline}};
  const auto probe = [&disk](std::string_view path) { return disk.find(path)->second; };
  const std::vector<WorktreeChild> children = {{first, "/w/a", "/r/.git", "a"},
                                               {second, "/w/b", "/r/.git", "before"},
                                               {third, "/w/c", "/r/.git", "c"}};
  EXPECT_EQ(WorktreeReconciler::reconcile(children, failed, probe),
            (std::vector<WorktreeAction>{
                presence(first, WorktreePresence::present()),
                presence(second, WorktreePresence::missing()),
                presence(third, WorktreePresence::unavailable("volume not available"))}));
}

TEST(WorktreeFolderProbe, CallsAFolderAbsentOnlyWhenItsParentCanBeInspected) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "here");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  const std::pair<fs::path, FolderProbeResult> cases[] = {
      {dir.path() / "here", exists},
      {dir.path() / "dangling", exists},
      {dir.path() / "missing", absent},
      {dir.path() / "missing/deeper", offline},
      {"/media/pierwick-nobody/unplugged/shop", offline},
      {"/run/media/pierwick-nobody/unplugged/shop", offline},
      {"/mnt/pierwick-unplugged/shop", offline},
  };
  for (const auto& [path, probed] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WorktreeFolderProbe::probe(path.string()), probed);
  }
}

// Root may search any folder: the probe runs as an ordinary user.
TEST(WorktreeFolderProbe, NeverCallsAFolderAbsentBehindAFolderItMayNotInspect) {
  test::TempDir dir;
  const fs::path unreadable = dir.path() / "unreadable";
  const fs::path unsearchable = dir.path() / "unsearchable";
  fs::create_directories(unreadable);
  fs::create_directories(unsearchable);
  fs::permissions(dir.path(), fs::perms::all);
  ::chmod(unreadable.c_str(), 0333);
  ::chmod(unsearchable.c_str(), 0666);
  const int status = test::exitStatusOfChild([&] {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
      return 2;
    }
    const bool unreadableIsOffline =
        WorktreeFolderProbe::probe((unreadable / "copy").string()) == offline;
    const bool unsearchableIsDenied =
        WorktreeFolderProbe::probe((unsearchable / "copy").string()) ==
        FolderProbeResult{FolderProbeResult::Unavailable{"Permission denied"}};
    return unreadableIsOffline && unsearchableIsDenied ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  ::chmod(unreadable.c_str(), 0700);
  ::chmod(unsearchable.c_str(), 0700);
}

TEST(WorktreePresence, WordsItsMessageAndKeepsItsJSONForm) {
  const std::tuple<WorktreePresence, std::optional<std::string>, std::string> cases[] = {
      {WorktreePresence::present(), std::nullopt, R"({"present":{}})"},
      {WorktreePresence::missing(), "Missing", R"({"missing":{}})"},
      {WorktreePresence::unavailable("locked"), "Unavailable (locked)",
       R"({"unavailable":{"_0":"locked"}})"},
      {WorktreePresence::broken("x"), "Broken worktree (x) — run `git worktree repair`",
       R"({"broken":{"_0":"x"}})"},
  };
  for (const auto& [presence, message, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(presence.message(), message);
    EXPECT_EQ(json(presence).dump(), text);
    EXPECT_EQ(json::parse(text).get<WorktreePresence>(), presence);
  }
  EXPECT_THROW(json::parse(R"({"present":{},"missing":{}})").get<WorktreePresence>(), DecodeError);
  EXPECT_THROW(json::parse("{}").get<WorktreePresence>(), DecodeError);
}

TEST(WorktreeReference, FindsCopiesByProjectNameSlugOrFolderAndLabel) {
  const AppID shop = AppID::random();
  const AppID blog = AppID::random();
  const AppID otherBlog = AppID::random();
  const AppID odd = AppID::random();
  const std::vector<WorktreeReferenceApp> apps = {
      {shop, "My Shop", "/p/shop", std::nullopt},
      {AppID::random(), "My Shop (feature)", "/p/shop-feature",
       WorktreeReferenceApp::Link{shop, "feature"}},
      {blog, "Blog", "/p/blog-src", std::nullopt},
      {AppID::random(), "Blog x", "/p/blog-x", WorktreeReferenceApp::Link{blog, "x"}},
      {otherBlog, "blog", "/q/other", std::nullopt},
      {AppID::random(), "blog x", "/q/other-x", WorktreeReferenceApp::Link{otherBlog, "x"}},
      {odd, "a@b", "/p/ab", std::nullopt},
      {AppID::random(), "a@b dev", "/p/ab-dev", WorktreeReferenceApp::Link{odd, "dev"}},
  };
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"MY SHOP@Feature", {"/p/shop-feature"}},
      {"my-shop@feature", {"/p/shop-feature"}},
      {"Shop@feature", {"/p/shop-feature"}},
      {"blog@x", {"/p/blog-x", "/q/other-x"}},
      {"a@b@dev", {"/p/ab-dev"}},
      {"shop@", {}},
      {"@feature", {}},
      {"shop", {}},
      {"shop@other", {}},
  };
  for (const auto& [reference, paths] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(WorktreeReference::matches(reference, apps), paths);
    EXPECT_EQ(WorktreeReference::resolve(reference, apps),
              paths.size() == 1 ? std::optional(paths.front()) : std::nullopt);
  }
}

}  // namespace
}  // namespace pierwick
