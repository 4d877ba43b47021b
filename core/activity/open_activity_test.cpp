#include "core/activity/open_activity.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/activity/activity_tracker.h"
#include "core/base/json.h"

namespace pierwick {
namespace {

using test::utc;

const AppID shop{test::fixedUuid(1)};
const AppID blog{test::fixedUuid(2)};
const ProcessBirth owner{4242, 100, 5, "boot"};

// Checkpoint 10:20 of a session opened at 10:00 with one run alive since 10:00.
OpenActivity entryAt1020() {
  OpenSession session;
  session.id = SessionID{test::fixedUuid(10)};
  session.app = shop;
  session.name = "Shop";
  session.start = utc("2024-05-01T10:00:00Z");
  session.current = utc("2024-05-01T10:00:00Z");
  session.runs = 1;
  const RunID run{test::fixedUuid(11)};
  session.alive = {run};
  OpenRun open{run, shop, "web", session.id, utc("2024-05-01T10:00:00Z"), false, 2.0};
  return OpenActivity{owner, utc("2024-05-01T10:20:00Z"), {session}, {open}};
}

TEST(OpenActivity, RecoveryCountsUpToTheCheckpoint) {
  const std::vector<HistoryLine> lines = entryAt1020().recoveredLines(std::nullopt);
  ASSERT_EQ(lines.size(), 2u);
  const auto& run = std::get<RunRecord>(lines[0].record);
  EXPECT_EQ(run.end, utc("2024-05-01T10:20:00Z"));
  EXPECT_EQ(run.awake, 1200);
  EXPECT_EQ(run.reason, RunEndReason::recovered);
  EXPECT_EQ(run.readyAfter, 2.0);
  const auto& session = std::get<SessionRecord>(lines[1].record);
  EXPECT_EQ(session.end, utc("2024-05-01T10:20:00Z"));
  EXPECT_EQ(
      session.intervals,
      (std::vector<AwakeInterval>{{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:20:00Z")}}));
  EXPECT_EQ(session.unconfirmed, 0);
  EXPECT_TRUE(session.recovered);

  const std::vector<HistoryLine> stopped =
      entryAt1020().recoveredLines(utc("2024-05-01T10:45:00Z"));
  EXPECT_EQ(std::get<SessionRecord>(stopped[1].record).unconfirmed, 1500);
  EXPECT_EQ(stopped[0], lines[0]);
  // A stop date before the checkpoint adds nothing.
  EXPECT_EQ(
      std::get<SessionRecord>(entryAt1020().recoveredLines(utc("2024-05-01T10:10:00Z"))[1].record)
          .unconfirmed,
      0);
}

TEST(OpenActivity, PendingSessionsAndLateRunsRecoverAsTheyStood) {
  OpenActivity entry = entryAt1020();
  OpenSession& session = entry.sessions[0];
  session.alive.clear();
  session.current.reset();
  session.closed = {{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:15:00Z")}};
  session.lastStop = utc("2024-05-01T10:15:00Z");
  session.pendingToken = Uuid::random();
  entry.runs[0].start = utc("2024-05-01T10:30:00Z");       // opened after the checkpoint
  entry.runs[0].session = SessionID{test::fixedUuid(99)};  // and its session is not there

  const std::vector<HistoryLine> lines = entry.recoveredLines(utc("2024-05-01T11:00:00Z"));
  const auto& run = std::get<RunRecord>(lines[0].record);
  EXPECT_EQ(run.end, run.start);
  EXPECT_EQ(run.awake, 0);
  const auto& record = std::get<SessionRecord>(lines[1].record);
  EXPECT_EQ(record.end, utc("2024-05-01T10:15:00Z"));
  EXPECT_FALSE(record.recovered);
  EXPECT_EQ(record.unconfirmed, 0);
}

TEST(OpenActivity, ClearingCutsOpenActivity) {
  ActivityTracker tracker;
  ServiceSnapshot web =
      ServiceSnapshot::initial(ServiceID{shop, "web"}, false, RestartPolicyKind::no);
  web.runID = RunID::random();
  web.process = ProcessState{ProcessState::Running{}};
  web.readiness = Readiness{Readiness::Ready{}};
  web.restart.attempts = 1;
  tracker.serviceChanged(web, utc("2024-05-01T10:00:00Z"));
  tracker.sleep(utc("2024-05-01T10:30:00Z"));
  tracker.wake(utc("2024-05-01T10:40:00Z"));
  tracker.applyCutoff(utc("2024-05-01T11:00:00Z"), std::nullopt);

  const OpenActivity entry = *tracker.checkpoint(owner, utc("2024-05-01T11:05:00Z"));
  EXPECT_EQ(entry.runs.at(0).start, utc("2024-05-01T11:00:00Z"));
  EXPECT_EQ(entry.runs.at(0).readyAfter, std::nullopt);
  const OpenSession& session = entry.sessions.at(0);
  EXPECT_EQ(session.start, utc("2024-05-01T11:00:00Z"));
  EXPECT_TRUE(session.closed.empty());
  EXPECT_EQ(session.current, utc("2024-05-01T11:00:00Z"));
  EXPECT_EQ(session.runs, 1);
  EXPECT_EQ(session.restarts, 0);

  // The same cut-off applied again through the stored cut-offs changes nothing.
  const HistoryCutoffs cutoffs{utc("2024-05-01T11:00:00Z"), {}};
  tracker.applyCutoffs(cutoffs, cutoffs);
  EXPECT_EQ(tracker.checkpoint(owner, utc("2024-05-01T11:05:00Z")), entry);
  EXPECT_EQ(entry.applyingCutoffs(cutoffs), entry);
}

TEST(OpenActivity, ClearingDropsASessionWaitingOutItsGraceBeforeTheCut) {
  ActivityTracker tracker;
  ServiceSnapshot web =
      ServiceSnapshot::initial(ServiceID{shop, "web"}, false, RestartPolicyKind::no);
  web.runID = RunID::random();
  web.process = ProcessState{ProcessState::Running{}};
  tracker.serviceChanged(web, utc("2024-05-01T10:00:00Z"));
  web.process = ProcessState{ProcessState::Stopped{}};
  const ActivityOutputs stop = tracker.serviceChanged(web, utc("2024-05-01T10:59:00Z"));
  tracker.applyCutoff(utc("2024-05-01T11:00:00Z"), shop);
  EXPECT_FALSE(tracker.hasOpenActivity());
  EXPECT_TRUE(tracker.closeSession(shop, std::get<SessionPending>(stop.back()).token).empty());
}

TEST(OpenActivity, CutoffsOfOtherAppsLeaveAnEntryAlone) {
  const OpenActivity entry = entryAt1020();
  EXPECT_EQ(entry.applyingCutoff(utc("2024-05-01T11:00:00Z"), blog), entry);
  const HistoryCutoffs other{std::nullopt, {{blog.description(), utc("2024-05-01T11:00:00Z")}}};
  EXPECT_EQ(entry.applyingCutoffs(other), entry);
  const HistoryCutoffs own{std::nullopt, {{shop.description(), utc("2024-05-01T10:10:00Z")}}};
  EXPECT_EQ(entry.applyingCutoffs(own).sessions.at(0).start, utc("2024-05-01T10:10:00Z"));
}

TEST(OpenActivity, ReadsBackItsFileForm) {
  OpenActivity entry = entryAt1020();
  entry.sessions[0].tags = {"a/b"};
  entry.sessions[0].closed = {{utc("2024-05-01T09:00:00Z"), utc("2024-05-01T09:30:00.125Z")}};
  const json value = entry;
  EXPECT_EQ(value.at("owner").at("bootID"), "boot");
  EXPECT_FALSE(value.at("sessions").at(0).contains("lastStop"));
  EXPECT_EQ(value.at("sessions").at(0).at("current"), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(json::parse(value.dump()).get<OpenActivity>(), entry);
  json missing = value;
  missing["sessions"][0].erase("tags");
  EXPECT_ANY_THROW(missing.get<OpenActivity>());
}

}  // namespace
}  // namespace pierwick
