// Tests of change tracking against a baseline: head moves by each history relation, branch
// switches only when both heads are known, lockfiles added, removed and changed in path order,
// and a fresh baseline comparing empty.
#include "core/library/change_tracker.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

ChangeBaseline baseline(std::optional<std::string> head, std::optional<std::string> branch,
                        std::map<std::string, std::string> lockfiles = {}) {
  return ChangeBaseline{distantPast, std::move(head), std::move(branch), std::move(lockfiles)};
}

ChangeInputs inputs(std::optional<std::string> head, std::optional<std::string> branch,
                    HistoryRelation history = HistoryRelation::aheadUncounted(),
                    std::map<std::string, std::string> hashes = {}) {
  return ChangeInputs{std::move(head), std::move(branch), history, {}, std::move(hashes)};
}

TEST(ChangeTracker, HeadAndBranchFollowTheHistoryRelation) {
  struct Case {
    std::string name;
    ChangeBaseline from;
    ChangeInputs now;
    ProjectChanges expected;
  };
  const std::vector<Case> cases = {
      {"unchanged", baseline("a", "main"), inputs("a", "main"), {}},
      {"ahead 3",
       baseline("a", "main"),
       inputs("b", "main", HistoryRelation::ahead(3)),
       {true, 3, std::nullopt, false, {}}},
      {"uncounted", baseline("a", "main"), inputs("b", "main"), {true, {}, {}, false, {}}},
      {"rewritten",
       baseline("a", "main"),
       inputs("b", "main", HistoryRelation::rewritten()),
       {true, {}, {}, true, {}}},
      {"no current head",
       baseline("a", "main"),
       inputs(std::nullopt, "dev", HistoryRelation::rewritten()),
       {}},
      {"no baseline head",
       baseline(std::nullopt, "main"),
       inputs("b", "dev", HistoryRelation::rewritten()),
       {true, {}, {}, false, {}}},
      {"branch switch",
       baseline("a", "main"),
       inputs("a", "dev"),
       {false, {}, BranchChange{"main", "dev"}, false, {}}},
      {"branch gone",
       baseline("a", "main"),
       inputs("a", std::nullopt),
       {false, {}, BranchChange{"main", std::nullopt}, false, {}}},
  };
  for (const Case& c : cases) {
    const ProjectChanges changes = ChangeTracker::changes(c.from, c.now);
    EXPECT_EQ(changes, c.expected) << c.name;
    EXPECT_EQ(changes.isEmpty(), c.expected == ProjectChanges{}) << c.name;
  }
}

TEST(ChangeTracker, LockfilesAddedRemovedOrChangedComeInPathOrder) {
  const ChangeBaseline from = baseline(
      std::nullopt, std::nullopt,
      {{"package-lock.json", "1"}, {"web/yarn.lock", "2"}, {"same.lock", "3"}, {"gone.lock", "4"}});
  ChangeInputs now = inputs(std::nullopt, std::nullopt, HistoryRelation::aheadUncounted(),
                            {{"package-lock.json", "9"},
                             {"web/yarn.lock", "2"},
                             {"same.lock", "3"},
                             {"api/Gemfile.lock", "5"},
                             {"Zeta.lock", "6"}});
  now.tracked = {{"api/Gemfile.lock", "bundle install", "api", true},
                 {"package-lock.json", "npm ci", ".", false},
                 {"package-lock.json", "second", ".", false}};
  const ProjectChanges changes = ChangeTracker::changes(from, now);
  const std::vector<TrackedFile> expected = {
      {"Zeta.lock", std::nullopt, ".", false},
      {"api/Gemfile.lock", "bundle install", "api", true},
      {"gone.lock", std::nullopt, ".", false},
      {"package-lock.json", "npm ci", ".", false},
  };
  EXPECT_EQ(changes.changedLockfiles, expected);
  EXPECT_FALSE(changes.headChanged);

  now.hashes.erase("web/yarn.lock");
  EXPECT_EQ(ChangeTracker::changedLockfile("web/yarn.lock", from, now),
            (TrackedFile{"web/yarn.lock", std::nullopt, "web", false}));
}

TEST(ChangeTracker, CanonicallyEquivalentPathsSortTogether) {
  // "é" composed and decomposed sort as the same text, before "f".
  const ChangeBaseline from = baseline(std::nullopt, std::nullopt);
  const ChangeInputs now =
      inputs(std::nullopt, std::nullopt, HistoryRelation::aheadUncounted(),
             {{"f.lock", "1"}, {"e\xCC\x81.lock", "2"}, {"\xC3\xA9z.lock", "3"}});
  const ProjectChanges changes = ChangeTracker::changes(from, now);
  ASSERT_EQ(changes.changedLockfiles.size(), 3U);
  EXPECT_EQ(changes.changedLockfiles[0].path, "f.lock");
  EXPECT_EQ(changes.changedLockfiles[1].path, "e\xCC\x81.lock");
  EXPECT_EQ(changes.changedLockfiles[2].path, "\xC3\xA9z.lock");
}

TEST(ChangeTracker, AFreshBaselineComparesEmpty) {
  ChangeInputs now = inputs("a", "main", HistoryRelation::rewritten(), {{"yarn.lock", "1"}});
  now.tracked = {{"yarn.lock", "yarn", ".", false}};
  EXPECT_TRUE(ChangeTracker::changes(ChangeTracker::baselineOf(now, distantPast), now).isEmpty());
}

TEST(ProjectChanges, JSONLeavesAbsentValuesOutAndRoundTrips) {
  ProjectChanges changes{true,
                         2,
                         BranchChange{"main", std::nullopt},
                         false,
                         {{"yarn.lock", std::nullopt, ".", false}}};
  EXPECT_EQ(json(changes), json::parse(R"({"headChanged":true,"newCommits":2,
      "branchChanged":{"from":"main"},"historyRewritten":false,
      "changedLockfiles":[{"path":"yarn.lock","folder":".","overridden":false}]})"));
  EXPECT_EQ(json(changes).get<ProjectChanges>(), changes);
  EXPECT_EQ(json(ProjectChanges{}).dump(),
            R"({"changedLockfiles":[],"headChanged":false,"historyRewritten":false})");
  EXPECT_THROW(json::parse(R"({"headChanged":true})").get<ProjectChanges>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
