#include "core/activity/activity_tracker.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

using test::utc;

const AppID shop{test::fixedUuid(1)};
const AppID blog{test::fixedUuid(2)};

ServiceSnapshot snapshot(const RunID& run, ProcessState process, AppID app = shop,
                         bool ready = false, std::int64_t attempts = 0) {
  ServiceSnapshot value =
      ServiceSnapshot::initial(ServiceID{app, "web"}, false, RestartPolicyKind::no);
  value.runID = run;
  value.process = std::move(process);
  if (ready) {
    value.readiness = Readiness{Readiness::Ready{}};
  }
  value.restart.attempts = attempts;
  return value;
}

ProcessState running() { return ProcessState{ProcessState::Running{}}; }
ProcessState stopped() { return ProcessState{ProcessState::Stopped{}}; }
ProcessState exited(ExitStatus status, bool requested = false) {
  return ProcessState{ProcessState::Exited{status, requested}};
}

template <class Case>
std::vector<Case> only(const ActivityOutputs& outputs) {
  std::vector<Case> found;
  for (const ActivityOutput& output : outputs) {
    if (const auto* value = std::get_if<Case>(&output)) {
      found.push_back(*value);
    }
  }
  return found;
}

TEST(ActivityTracker, OneRunMakesARunThenASessionAfterTheGrace) {
  ActivityTracker tracker;
  const RunID run = RunID::random();
  EXPECT_EQ(tracker.serviceChanged(snapshot(run, running()), utc("2024-05-01T10:00:00Z")),
            ActivityOutputs{ActivityChanged{shop}});
  const ActivityOutputs stop =
      tracker.serviceChanged(snapshot(run, stopped()), utc("2024-05-01T10:30:00Z"));
  ASSERT_EQ(stop.size(), 3u);
  const auto record = std::get<RunRecord>(stop[0]);
  EXPECT_EQ(record.reason, RunEndReason::requested);
  EXPECT_EQ(record.awake, 1800);
  EXPECT_EQ(record.service, "web");
  EXPECT_EQ(stop[1], ActivityOutput{ActivityChanged{shop}});
  const auto pending = std::get<SessionPending>(stop[2]);

  const ActivityOutputs closed = tracker.closeSession(shop, pending.token);
  ASSERT_EQ(closed.size(), 2u);
  const auto session = std::get<SessionRecord>(closed[0]);
  EXPECT_EQ(session.id, record.session);
  EXPECT_EQ(session.end, utc("2024-05-01T10:30:00Z"));
  EXPECT_EQ(
      session.intervals,
      (std::vector<AwakeInterval>{{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:30:00Z")}}));
  EXPECT_EQ(session.runs, 1);
  EXPECT_FALSE(tracker.hasOpenActivity());
  EXPECT_TRUE(tracker.closeSession(shop, pending.token).empty());
}

TEST(ActivityTracker, ARunWithinTheGraceContinuesTheSession) {
  ActivityTracker tracker;
  const RunID first = RunID::random();
  const RunID second = RunID::random();
  tracker.serviceChanged(snapshot(first, running()), utc("2024-05-01T10:00:00Z"));
  const auto pending = only<SessionPending>(
      tracker.serviceChanged(snapshot(first, stopped()), utc("2024-05-01T10:10:00Z")));
  tracker.serviceChanged(snapshot(second, running()), utc("2024-05-01T10:10:05Z"));
  EXPECT_TRUE(tracker.closeSession(shop, pending.at(0).token).empty());
  const auto again = only<SessionPending>(
      tracker.serviceChanged(snapshot(second, stopped()), utc("2024-05-01T10:20:00Z")));
  const auto sessions = only<SessionRecord>(tracker.closeSession(shop, again.at(0).token));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].runs, 2);
  EXPECT_EQ(
      sessions[0].intervals,
      (std::vector<AwakeInterval>{{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:10:00Z")},
                                  {utc("2024-05-01T10:10:05Z"), utc("2024-05-01T10:20:00Z")}}));
}

TEST(ActivityTracker, EndReasonsCountCrashesAndRestarts) {
  struct Case {
    ProcessState end;
    RunEndReason reason;
    std::int64_t crashes;
  };
  const Case cases[] = {
      {exited(ExitStatus::exited(0)), RunEndReason::exited, 0},
      {exited(ExitStatus::exited(1)), RunEndReason::crashed, 1},
      {exited(ExitStatus::signaled(9)), RunEndReason::crashed, 1},
      {exited(ExitStatus::exited(1), true), RunEndReason::requested, 0},
      {stopped(), RunEndReason::requested, 0},
  };
  for (const Case& item : cases) {
    ActivityTracker tracker;
    const RunID run = RunID::random();
    tracker.serviceChanged(snapshot(run, running(), shop, false, 2), utc("2024-05-01T10:00:00Z"));
    const ActivityOutputs end =
        tracker.serviceChanged(snapshot(run, item.end), utc("2024-05-01T10:01:00Z"));
    const RunRecord record = only<RunRecord>(end).at(0);
    EXPECT_EQ(record.reason, item.reason);
    EXPECT_TRUE(record.automatic);
    const auto session =
        only<SessionRecord>(tracker.closeSession(shop, only<SessionPending>(end).at(0).token));
    EXPECT_EQ(session.at(0).crashes, item.crashes);
    EXPECT_EQ(session.at(0).restarts, 1);
  }
}

TEST(ActivityTracker, OnlyTheFirstReadySnapshotSetsReadyAfter) {
  ActivityTracker tracker;
  const RunID run = RunID::random();
  const Date start = utc("2024-05-01T10:00:00Z");
  tracker.serviceChanged(snapshot(run, running()), start);
  tracker.serviceChanged(snapshot(run, running(), shop, true), addingSeconds(start, 3.5));
  tracker.serviceChanged(snapshot(run, running(), shop, true), addingSeconds(start, 9));
  const auto record =
      only<RunRecord>(tracker.serviceChanged(snapshot(run, stopped()), addingSeconds(start, 20)));
  EXPECT_EQ(record.at(0).readyAfter, 3.5);
}

TEST(ActivityTracker, ClosedRunsStayClosedWhileRemembered) {
  ActivityTracker tracker;
  std::vector<RunID> runs;
  for (int index = 0; index < 300; ++index) {
    runs.push_back(RunID::random());
    tracker.serviceChanged(snapshot(runs.back(), running()), utc("2024-05-01T10:00:00Z"));
    tracker.serviceChanged(snapshot(runs.back(), stopped()), utc("2024-05-01T10:01:00Z"));
  }
  EXPECT_TRUE(
      tracker.serviceChanged(snapshot(runs[299], running()), utc("2024-05-01T10:02:00Z")).empty());
  EXPECT_TRUE(
      tracker.serviceChanged(snapshot(runs[44], running()), utc("2024-05-01T10:02:00Z")).empty());
  EXPECT_EQ(tracker.serviceChanged(snapshot(runs[43], running()), utc("2024-05-01T10:02:00Z")),
            ActivityOutputs{ActivityChanged{shop}});
  // A stop of a run never seen, and a snapshot without a run, leave nothing.
  EXPECT_TRUE(
      tracker.serviceChanged(snapshot(RunID::random(), stopped()), utc("2024-05-01T10:03:00Z"))
          .empty());
  ServiceSnapshot noRun = snapshot(RunID::random(), running());
  noRun.runID.reset();
  EXPECT_TRUE(tracker.serviceChanged(noRun, utc("2024-05-01T10:03:00Z")).empty());
}

TEST(ActivityTracker, SleepAndWakeBoundAwakeTime) {
  ActivityTracker tracker;
  const RunID run = RunID::random();
  tracker.serviceChanged(snapshot(run, running()), utc("2024-05-01T09:50:00Z"));
  tracker.sleep(utc("2024-05-01T10:00:00Z"));
  tracker.wake(utc("2024-05-01T10:30:00Z"));
  const ActivityOutputs end =
      tracker.serviceChanged(snapshot(run, stopped()), utc("2024-05-01T10:40:00Z"));
  EXPECT_EQ(only<RunRecord>(end).at(0).awake, 1200);
  const auto session =
      only<SessionRecord>(tracker.closeSession(shop, only<SessionPending>(end).at(0).token));
  EXPECT_EQ(
      session.at(0).intervals,
      (std::vector<AwakeInterval>{{utc("2024-05-01T09:50:00Z"), utc("2024-05-01T10:00:00Z")},
                                  {utc("2024-05-01T10:30:00Z"), utc("2024-05-01T10:40:00Z")}}));
}

TEST(ActivityTracker, RunsDuringSleepGetNoAwakeTimeAndPendingSessionsNoInterval) {
  ActivityTracker tracker;
  const RunID run = RunID::random();
  tracker.sleep(utc("2024-05-01T10:00:00Z"));
  tracker.serviceChanged(snapshot(run, running()), utc("2024-05-01T10:05:00Z"));
  const ActivityOutputs end =
      tracker.serviceChanged(snapshot(run, stopped()), utc("2024-05-01T10:06:00Z"));
  EXPECT_EQ(only<RunRecord>(end).at(0).awake, 0);
  tracker.wake(utc("2024-05-01T10:30:00Z"));
  const auto session =
      only<SessionRecord>(tracker.closeSession(shop, only<SessionPending>(end).at(0).token));
  EXPECT_TRUE(session.at(0).intervals.empty());
  EXPECT_EQ(session.at(0).end, utc("2024-05-01T10:06:00Z"));
}

TEST(ActivityTracker, UnnoticedSleepIsCutOutAfterThePreviousCheckpoint) {
  ActivityTracker tracker;
  const RunID run = RunID::random();
  tracker.serviceChanged(snapshot(run, running()), utc("2024-05-01T11:50:00Z"));
  tracker.removeUnnoticedSleep(utc("2024-05-01T12:00:00Z"), utc("2024-05-01T12:40:00Z"), 600);
  const auto live = tracker.liveSessions(utc("2024-05-01T12:40:00Z"));
  EXPECT_EQ(live.at(0).intervals, (std::vector<AwakeInterval>{
                                      {utc("2024-05-01T11:50:00Z"), utc("2024-05-01T12:00:00Z")},
                                      {utc("2024-05-01T12:30:00Z"), utc("2024-05-01T12:40:00Z")}}));
  EXPECT_TRUE(live.at(0).isLive);
}

TEST(ActivityTracker, FailedStartsAndRemovedApps) {
  ActivityTracker tracker;
  const ActivityOutputs failed =
      tracker.failedToStart(ServiceID{shop, "web"}, utc("2024-05-01T10:00:00Z"));
  const RunRecord record = only<RunRecord>(failed).at(0);
  EXPECT_EQ(record.reason, RunEndReason::failedToStart);
  EXPECT_EQ(record.session, std::nullopt);
  EXPECT_FALSE(tracker.hasOpenActivity());

  const RunID early = RunID::random();
  const RunID late = RunID::random();
  tracker.serviceChanged(snapshot(late, running()), utc("2024-05-01T10:00:00Z"));
  tracker.serviceChanged(snapshot(early, running()), utc("2024-05-01T09:00:00Z"));
  tracker.serviceChanged(snapshot(RunID::random(), running(), blog), utc("2024-05-01T09:00:00Z"));
  const ActivityOutputs removed = tracker.closeApp(shop, utc("2024-05-01T11:00:00Z"));
  const auto runs = only<RunRecord>(removed);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, early);
  EXPECT_EQ(runs[1].id, late);
  EXPECT_TRUE(only<SessionPending>(removed).empty());
  const auto sessions = only<SessionRecord>(removed);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].end, utc("2024-05-01T11:00:00Z"));
  EXPECT_EQ(tracker.liveSessions(utc("2024-05-01T11:00:00Z")).size(), 1u);  // blog's
}

TEST(ActivityTracker, RelabelPrefersTheLibraryThenTheConfiguration) {
  struct Case {
    AppLabels labels;
    std::string name;
  };
  const Case cases[] = {
      {{shop, true, "Shop", {"work"}, "shop-config", false, std::nullopt, "/p/shop"}, "Shop"},
      {{shop, true, std::nullopt, {}, "shop-config", false, std::nullopt, "/p/shop"},
       "shop-config"},
      {{shop, false, std::nullopt, {}, std::nullopt, true, "last-name", "/p/shop"}, "last-name"},
      {{shop, false, std::nullopt, {}, std::nullopt, false, "last-name", "/p/shop-folder"},
       "shop-folder"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    ActivityTracker tracker;
    tracker.serviceChanged(snapshot(RunID::random(), running()), utc("2024-05-01T10:00:00Z"));
    tracker.relabel({item.labels});
    const auto live = tracker.liveSessions(utc("2024-05-01T10:01:00Z"));
    EXPECT_EQ(live.at(0).name, item.name);
    EXPECT_EQ(live.at(0).tags,
              item.labels.inLibrary ? item.labels.tags : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pierwick
