// Tests of the health monitor on the manual engine clock: when checks run, how failures count
// in and after the start period, and that a stop silences the monitor at once.
#include "core/health/health_monitor.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/manual_clock.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using test::runBlocking;

// A probe whose answer depends on the clock's time when a check starts, and whose checks take
// `takes` on that clock. A check cancelled during its wait still answers, as a slow command
// check would: the monitor must drop that answer.
class ScriptedProbe final : public HealthProbe {
public:
  ScriptedProbe(ManualClock& clock, std::function<bool(Duration startedAt)> passes,
                Duration takes = Duration())
      : clock_(clock), passes_(std::move(passes)), takes_(takes) {}

  asio::awaitable<HealthResult> check(Duration /*deadline*/) override {
    ++checks;
    const Duration startedAt = clock_.now();
    try {
      co_await clock_.sleepFor(takes_);
    } catch (const asio::system_error&) {
      ++cancelled;
    }
    co_return HealthResult{passes_(startedAt), takes_, passes_(startedAt) ? "ok" : "refused", {}};
  }

  int checks = 0;
  int cancelled = 0;

private:
  ManualClock& clock_;
  std::function<bool(Duration)> passes_;
  Duration takes_;
};

struct Update {
  Duration at;
  bool passed;
  HealthState state;
};

struct Harness {
  ManualClock clock;
  std::vector<Update> updates;
  HealthCheckSpec spec;  // the defaults: 5 s, 2 s, 3 retries, 30 s

  HealthMonitor::UpdateHandler handler() {
    return [this](RunID, HealthResult result, HealthState state) -> asio::awaitable<void> {
      updates.push_back(Update{clock.now(), result.passed, std::move(state)});
      co_return;
    };
  }

  // Lets the other coroutines run until something sleeps on the clock.
  asio::awaitable<void> untilAsleep() {
    const auto executor = co_await asio::this_coro::executor;
    for (int round = 0; clock.sleeperCount() == 0; ++round) {
      if (round == 10000) {
        ADD_FAILURE() << "nothing went to sleep";
        co_return;
      }
      co_await asio::post(executor, asio::use_awaitable);
    }
  }

  // Advances the clock second by second up to `until`, letting the monitor run at each step.
  asio::awaitable<void> runUntil(Duration until) {
    while (clock.now() < until) {
      co_await untilAsleep();
      clock.advance(Duration::seconds(1));
    }
    co_await untilAsleep();
  }

  std::vector<Duration> timesOf(std::function<bool(const Update&)> which) const {
    std::vector<Duration> times;
    for (const Update& update : updates) {
      if (which(update)) {
        times.push_back(update.at);
      }
    }
    return times;
  }
};

bool isChecking(const Update& update) { return update.state.is<HealthState::Checking>(); }

TEST(HealthMonitor, ChecksEverySecondUntilTheFirstPassThenAtTheInterval) {
  Harness harness;
  runBlocking(
      [](Harness& h) -> asio::awaitable<void> {
        auto probe = std::make_shared<ScriptedProbe>(
            h.clock, [](Duration at) { return at >= Duration::seconds(12); });
        const auto monitor = HealthMonitor::create(co_await asio::this_coro::executor, probe,
                                                   h.spec, RunID::random(), h.clock, h.handler());
        co_await monitor->start();
        co_await h.runUntil(Duration::seconds(22));
        co_await monitor->stop();
      }(harness),
      1);

  std::vector<Duration> expected;
  for (int second = 0; second <= 12; ++second) {
    expected.push_back(Duration::seconds(second));
  }
  expected.push_back(Duration::seconds(17));
  expected.push_back(Duration::seconds(22));
  EXPECT_EQ(harness.timesOf([](const Update&) { return true; }), expected);
  EXPECT_EQ(harness.timesOf(isChecking).size(), 12u);
  EXPECT_EQ(harness.updates[12].state, HealthState{HealthState::Healthy{}});
}

TEST(HealthMonitor, AHangingServiceTurnsUnhealthyOnlyAfterTheStartPeriodAndRetries) {
  Harness harness;
  runBlocking(
      [](Harness& h) -> asio::awaitable<void> {
        // Each check takes its whole 2 s and fails; a second of sleep follows.
        auto probe = std::make_shared<ScriptedProbe>(
            h.clock, [](Duration) { return false; }, Duration::seconds(2));
        const auto monitor = HealthMonitor::create(co_await asio::this_coro::executor, probe,
                                                   h.spec, RunID::random(), h.clock, h.handler());
        co_await monitor->start();
        co_await h.runUntil(Duration::seconds(41));
        co_await monitor->stop();
      }(harness),
      1);

  const std::vector<Duration> unhealthy =
      harness.timesOf([](const Update& u) { return u.state.is<HealthState::Unhealthy>(); });
  ASSERT_FALSE(unhealthy.empty());
  EXPECT_EQ(unhealthy.front(), Duration::seconds(38));
  const std::vector<Duration> checking = harness.timesOf(isChecking);
  EXPECT_EQ(checking.back(), Duration::seconds(35));
  EXPECT_EQ(checking.front(), Duration::seconds(2));
}

TEST(HealthMonitor, CountsConsecutiveFailuresAfterAPass) {
  struct Case {
    const char* name;
    std::int64_t retries;
    Duration startPeriod;
    std::vector<bool> script;
    std::vector<const char*> states;
  };
  const Case cases[] = {
      {"retries 1 outside the start period",
       1,
       Duration(),
       {false, true},
       {"unhealthy", "healthy"}},
      {"failures after a pass count in the start period",
       3,
       Duration::seconds(30),
       {true, false, false, false, true, false},
       {"healthy", "healthy", "healthy", "unhealthy", "healthy", "healthy"}},
      {"failures before any pass do not count in the start period",
       1,
       Duration::seconds(30),
       {false, false, true},
       {"checking", "checking", "healthy"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Harness harness;
    harness.spec.retries = test.retries;
    harness.spec.startPeriod = test.startPeriod;
    harness.spec.interval = Duration::seconds(1);
    runBlocking(
        [](Harness& h, std::vector<bool> script) -> asio::awaitable<void> {
          auto probe = std::make_shared<ScriptedProbe>(h.clock, [script](Duration at) {
            const auto index = static_cast<std::size_t>(at.secondsValue());
            return index < script.size() && script[index];
          });
          const auto monitor = HealthMonitor::create(co_await asio::this_coro::executor, probe,
                                                     h.spec, RunID::random(), h.clock, h.handler());
          co_await monitor->start();
          co_await h.runUntil(Duration::seconds(static_cast<std::int64_t>(script.size()) - 1));
          co_await monitor->stop();
        }(harness, test.script),
        1);

    std::vector<std::string> states;
    for (const Update& update : harness.updates) {
      states.push_back(json(update.state).begin().key());
    }
    EXPECT_EQ(states, std::vector<std::string>(test.states.begin(), test.states.end()));
  }
}

TEST(HealthMonitor, AStopDuringACheckDropsItsResult) {
  Harness harness;
  int checks = 0;
  int cancelled = 0;
  runBlocking(
      [](Harness& h, int& checkCount, int& cancelCount) -> asio::awaitable<void> {
        auto probe = std::make_shared<ScriptedProbe>(
            h.clock, [](Duration) { return true; }, Duration::seconds(10));
        const auto monitor = HealthMonitor::create(co_await asio::this_coro::executor, probe,
                                                   h.spec, RunID::random(), h.clock, h.handler());
        co_await monitor->start();
        co_await monitor->start();  // a second start starts no second loop
        co_await h.untilAsleep();   // the check is under way
        co_await monitor->stop();
        co_await monitor->start();  // nor does a start after the stop
        h.clock.advance(Duration::seconds(60));
        for (int round = 0; round < 100; ++round) {
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        EXPECT_EQ(co_await monitor->state(), HealthState{HealthState::Checking{}});
        checkCount = probe->checks;
        cancelCount = probe->cancelled;
      }(harness, checks, cancelled),
      1);

  EXPECT_EQ(checks, 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(harness.updates.empty());
  EXPECT_EQ(harness.clock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace pierwick
