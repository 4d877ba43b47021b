#include "core/model/autostart_policy.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using namespace autostartSkip;

// A trusted app with one service: it starts unless a case below says otherwise.
AppSnapshot startable() {
  AppSnapshot app;
  app.id = AppID::random();
  app.configLocation = ConfigLocation::project;
  app.trust = TrustStatus::trusted;
  app.services = {ServiceSnapshot::initial(ServiceID{app.id, "web"}, false, RestartPolicyKind::no)};
  return app;
}

AutostartDecision decide(const AppSnapshot& app, std::vector<std::int32_t> pids = {},
                         std::set<AppID> leftovers = {}) {
  return AutostartPolicy::decide(app, leftovers, pids);
}

AutostartDecision skipped(AutostartSkip skip) { return autostartDecision::Skip{std::move(skip)}; }

TEST(AutostartPolicy, TheFirstRuleThatAppliesDecides) {
  AppSnapshot everythingWrong = startable();
  everythingWrong.archived = true;
  everythingWrong.folderMissing = true;
  everythingWrong.trust = TrustStatus::notReviewed;
  EXPECT_EQ(decide(everythingWrong), skipped(Archived{}));

  AppSnapshot libraryOnly = startable();
  libraryOnly.configLocation.reset();
  libraryOnly.folderMissing = true;
  EXPECT_EQ(decide(libraryOnly), skipped(LibraryOnly{}));

  AppSnapshot missing = startable();
  missing.folderMissing = true;
  missing.configIssues = {ConfigIssue{}};
  EXPECT_EQ(decide(missing), skipped(FolderMissing{}));

  AppSnapshot blocked = startable();
  blocked.worktreeBlocker = "the parent is not trusted";
  blocked.trust = TrustStatus::notReviewed;
  EXPECT_EQ(decide(blocked), skipped(ConfigErrors{}));
  AppSnapshot broken = startable();
  broken.worktreePresence = WorktreePresence::broken("prunable");
  EXPECT_EQ(decide(broken), skipped(ConfigErrors{}));
  broken.worktreePresence = WorktreePresence::present();
  EXPECT_EQ(decide(broken), AutostartDecision{autostartDecision::Start{}});

  AppSnapshot untrusted = startable();
  untrusted.trust = TrustStatus::notReviewed;
  EXPECT_EQ(decide(untrusted, {4242}), skipped(NotReviewed{}));
  untrusted.trust = TrustStatus::reviewRequired;
  EXPECT_EQ(decide(untrusted), skipped(ReviewRequired{}));

  AppSnapshot empty = startable();
  empty.services.clear();
  EXPECT_EQ(decide(empty, {4242}), skipped(NoServices{}));

  const AppSnapshot app = startable();
  EXPECT_EQ(decide(app, {4242, 4243}, {app.id}), skipped(RunningElsewhere{4242}));
  EXPECT_EQ(decide(app, {}, {app.id}), skipped(PreviousSessionStillRunning{}));
  EXPECT_EQ(decide(app, {}, {AppID::random()}), AutostartDecision{autostartDecision::Start{}});
}

TEST(AutostartSkip, Messages) {
  const std::pair<AutostartSkip, std::string_view> cases[] = {
      {LibraryOnly{}, "No services configured"},
      {NoServices{}, "No services"},
      {ConfigErrors{}, "The config has errors"},
      {RunningElsewhere{4242}, "Running in another Pierwick process (pid 4242)"},
      {PortConflicts{{PortConflict{"web", 3000, std::nullopt, "Port 3000 is in use"},
                      PortConflict{"db", 5432, std::nullopt, "Port 5432 is in use"}}},
       "Port 3000 is in use; Port 5432 is in use"},
      {StartFailed{"could not start"}, "could not start"},
  };
  for (const auto& [skip, text] : cases) {
    EXPECT_EQ(message(skip), text);
  }
}

TEST(AutostartSkip, ConflictOrderCountsForEquality) {
  const PortConflict web{"web", 3000, std::nullopt, "a"};
  const PortConflict db{"db", 5432, std::nullopt, "b"};
  const AutostartSkip webThenDb = PortConflicts{{web, db}};
  EXPECT_EQ(webThenDb, AutostartSkip(PortConflicts{{web, db}}));
  EXPECT_NE(webThenDb, AutostartSkip(PortConflicts{{db, web}}));
}

TEST(AutostartSkipJSON, OneKeyPerCase) {
  EXPECT_EQ(json::parse(R"({"archived": {}})").get<AutostartSkip>(), AutostartSkip{Archived{}});
  EXPECT_EQ(json::parse(R"({"startFailed": {"_0": "x"}})").get<AutostartSkip>(),
            AutostartSkip{StartFailed{"x"}});
  EXPECT_EQ(json(AutostartSkip{RunningElsewhere{7}}),
            json::parse(R"({"runningElsewhere": {"pid": 7}})"));
  const AutostartSkip conflicts{PortConflicts{{PortConflict{"web", 3000, std::nullopt, "a"}}}};
  EXPECT_EQ(json(conflicts).get<AutostartSkip>(), conflicts);
  for (const char* text : {"{}", R"({"archived": {}, "libraryOnly": {}})", R"({"later": {}})"}) {
    EXPECT_THROW(json::parse(text).get<AutostartSkip>(), DecodeError) << text;
  }
  try {
    json::parse("{}").get<AutostartSkip>();
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
}

}  // namespace
}  // namespace pierwick
