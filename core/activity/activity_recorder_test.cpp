#include "core/activity/activity_recorder.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/activity/manual_activity_clock.h"
#include "core/base/manual_clock.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::utc;

const AppID shop{test::fixedUuid(1)};
const ProcessBirth me{100, 5, 6, "boot"};
const DateInterval always{utc("2000-01-01T00:00:00Z"), utc("2100-01-01T00:00:00Z")};

ServiceSnapshot snapshot(const RunID& run, ProcessState process) {
  ServiceSnapshot value =
      ServiceSnapshot::initial(ServiceID{shop, "web"}, false, RestartPolicyKind::no);
  value.runID = run;
  value.process = std::move(process);
  return value;
}

// A recorder over a real store in a temporary folder, with both clocks in the test's hands.
class ActivityRecorderTest : public ::testing::Test {
protected:
  test::TempDir dir;
  BlockingPool pool{2};
  ManualClock clock;
  test::ManualActivityClock activityClock{utc("2024-05-01T12:00:00Z")};
  ActivityStore store{pool, dir.path(), ActivityCalendar("UTC", "en_US")};
  std::unique_ptr<HistoryWriter> writer = HistoryWriter::forStore(pool, store, me);
  std::mutex announcedMutex;
  std::vector<std::optional<AppID>> announced;

  std::shared_ptr<ActivityRecorder> recorder(const asio::any_io_executor& executor) {
    auto labels = [] {
      return std::vector<AppLabels>{{shop, true, "Shop", {"work"}, {}, false, {}, "/p/shop"}};
    };
    auto announce = [this](const std::vector<std::optional<AppID>>& apps) {
      const std::lock_guard guard(announcedMutex);
      announced.insert(announced.end(), apps.begin(), apps.end());
    };
    return ActivityRecorder::make(
        executor, {clock, activityClock, pool, store, *writer, me, labels, announce});
  }

  std::vector<SessionRecord> writtenSessions() {
    return store.sessions(
        always, {}, {}, true, [](const ProcessBirth&) { return true; }, std::nullopt);
  }
};

TEST_F(ActivityRecorderTest, WritesTheRunThenTheSessionAfterItsGrace) {
  test::runBlocking([this]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    const RunID run = RunID::random();
    co_await subject->serviceChanged(snapshot(run, ProcessState{ProcessState::Running{}}));
    EXPECT_TRUE(co_await subject->isTicking());
    activityClock.advance(Duration::seconds(60));
    co_await subject->serviceChanged(snapshot(run, ProcessState{ProcessState::Stopped{}}));
    // The open session waits out its grace on the engine clock; then it is written and the tick
    // stops, since nothing is open any more.
    co_await test::until([this] { return clock.sleeperCount() == 2; });
    clock.advance(Duration::seconds(10));
    co_await test::until([this] {
      const auto sessions = writtenSessions();
      return sessions.size() == 1 && !sessions[0].isLive;
    });
    const SessionRecord session = writtenSessions().at(0);
    EXPECT_EQ(session.name, "Shop");
    EXPECT_EQ(session.runtime(), 60);
    EXPECT_EQ((co_await subject->runs(session)).size(), 1u);
    EXPECT_FALSE(co_await subject->isTicking());
    co_await writer->flush();
    co_await test::until([this] {
      const std::lock_guard guard(announcedMutex);
      return announced.size() >= 3;  // start, stop, session
    });
  }());
}

// A tick 300 s on whose continuous clock ran `asleep` seconds more than the suspending one.
class UnnoticedSleepTest : public ActivityRecorderTest,
                           public ::testing::WithParamInterface<std::pair<int, double>> {};

TEST_P(UnnoticedSleepTest, CutsASleepLongerThanThirtySecondsAfterTheLastCheckpoint) {
  const auto [asleep, runtime] = GetParam();
  test::runBlocking([this, asleep, runtime]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    co_await subject->serviceChanged(
        snapshot(RunID::random(), ProcessState{ProcessState::Running{}}));
    activityClock.sleep(Duration::seconds(asleep));
    activityClock.advance(Duration::seconds(300));
    const Date tickDate = activityClock.now();
    co_await test::until([this] { return clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(300));
    co_await test::until([this, tickDate] {
      const auto sessions = store.sessions(
          always, {}, {}, true, [](const ProcessBirth&) { return true; }, std::nullopt);
      return !sessions.empty() && sessions[0].end == tickDate;
    });
    const auto live = co_await subject->sessions(always, std::nullopt);
    EXPECT_EQ(live.at(0).runtime(), runtime);
    co_await subject->quit();  // stops the tick
  }());
}

INSTANTIATE_TEST_SUITE_P(ActivityRecorder, UnnoticedSleepTest,
                         ::testing::Values(std::pair{31, 300.0}, std::pair{30, 330.0}));

TEST_F(ActivityRecorderTest, ASleepNoticeSinceTheLastCheckpointIsNotCutTwice) {
  test::runBlocking([this]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    co_await subject->serviceChanged(
        snapshot(RunID::random(), ProcessState{ProcessState::Running{}}));
    activityClock.advance(Duration::seconds(60));
    co_await subject->powerEvent(PowerObserver::Event::willSleep, activityClock.now());
    activityClock.sleep(Duration::seconds(600));
    co_await subject->powerEvent(PowerObserver::Event::didWake, activityClock.now());
    activityClock.advance(Duration::seconds(240));
    co_await test::until([this] { return clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(300));
    const Date tickDate = activityClock.now();
    co_await test::until([this, tickDate] {
      const auto sessions = store.sessions(
          always, {}, {}, true, [](const ProcessBirth&) { return true; }, std::nullopt);
      return !sessions.empty() && sessions[0].end == tickDate;
    });
    const auto live = co_await subject->sessions(always, std::nullopt);
    EXPECT_EQ(live.at(0).runtime(), 300);
    co_await subject->quit();
  }());
}

TEST_F(ActivityRecorderTest, ATickThatFindsTheTrackerAsleepWakesIt) {
  test::runBlocking([this]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    co_await subject->serviceChanged(
        snapshot(RunID::random(), ProcessState{ProcessState::Running{}}));
    activityClock.advance(Duration::seconds(60));
    co_await subject->powerEvent(PowerObserver::Event::willSleep, activityClock.now());
    activityClock.sleep(Duration::seconds(600));  // the wake notice never comes
    activityClock.advance(Duration::seconds(240));
    co_await test::until([this] { return clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(300));
    const Date tickDate = activityClock.now();
    co_await test::until([this, tickDate] {
      const auto sessions = store.sessions(
          always, {}, {}, true, [](const ProcessBirth&) { return true; }, std::nullopt);
      return !sessions.empty() && sessions[0].end == tickDate;
    });
    activityClock.advance(Duration::seconds(60));
    const auto live = co_await subject->sessions(always, std::nullopt);
    EXPECT_EQ(live.at(0).runtime(), 120);  // a minute before the sleep, a minute since the tick
    co_await subject->quit();
  }());
}

TEST_F(ActivityRecorderTest, RecoversTheStoppedRunsOfAnEndedProcessAtTheStop) {
  OpenSession open;
  open.id = SessionID::random();
  open.app = shop;
  open.start = utc("2024-05-01T10:00:00Z");
  open.current = open.start;
  const RunID run = RunID::random();
  open.alive = {run};
  open.runs = 1;
  const ProcessBirth ended{0, 1, 1, "gone"};
  const OpenActivity element{ended,
                             utc("2024-05-01T10:20:00Z"),
                             {open},
                             {OpenRun{run, shop, "web", open.id, open.start, false, std::nullopt}}};
  {
    const std::lock_guard writing(store.writers());
    store.lockHistory([&] { store.record({}, element, ended); });
  }
  test::runBlocking([this, run]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    const std::set<RunID> stopped{run};
    co_await subject->recoverStopped(stopped, utc("2024-05-01T10:45:00Z"),
                                     [](const OpenActivity&) { return false; });
    const auto sessions = co_await subject->sessions(always, std::nullopt);
    EXPECT_EQ(sessions.at(0).unconfirmed, 1500);
    EXPECT_TRUE(sessions.at(0).recovered);
  }());
  EXPECT_EQ(announced, std::vector<std::optional<AppID>>{shop});
}

TEST_F(ActivityRecorderTest, QuitClosesSessionsWaitingOutTheirGrace) {
  test::runBlocking([this]() -> asio::awaitable<void> {
    const auto subject = recorder(co_await asio::this_coro::executor);
    const RunID run = RunID::random();
    co_await subject->serviceChanged(snapshot(run, ProcessState{ProcessState::Running{}}));
    activityClock.advance(Duration::seconds(30));
    co_await subject->serviceChanged(snapshot(run, ProcessState{ProcessState::Stopped{}}));
    co_await subject->quit();
    const auto sessions = writtenSessions();
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions.at(0).isLive);
    // The grace that was running out finds nothing left to close.
    clock.advance(Duration::seconds(10));
  }());
}

}  // namespace
}  // namespace pierwick
