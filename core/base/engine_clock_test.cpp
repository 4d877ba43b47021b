#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/steady_clock.h"
#include "core/base/system_clock.h"
#include "core/base/task.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using test::runBlocking;

TEST(RealClocks, ReadingsNeverDecreaseAndShortSleepsPass) {
  SystemClock boottime;
  EngineClock* const clocks[] = {&boottime, &SteadyClock::shared()};
  for (EngineClock* clock : clocks) {
    Duration previous = clock->now();
    for (int reading = 0; reading < 10'000; ++reading) {
      const Duration current = clock->now();
      ASSERT_GE(current, previous);
      previous = current;
    }
    runBlocking([clock]() -> asio::awaitable<void> {
      const Duration before = clock->now();
      co_await clock->sleepFor(Duration::milliseconds(20));
      EXPECT_GE(clock->now() - before, Duration::milliseconds(20));
      co_await clock->sleepFor(Duration());
      co_await clock->sleepFor(Duration::seconds(-5));
    }());
  }
}

TEST(ManualClock, StandsStillUntilAdvancedAndSkipsEmptySleeps) {
  ManualClock clock(Duration::seconds(10));
  EXPECT_EQ(clock.now(), Duration::seconds(10));
  runBlocking([&clock]() -> asio::awaitable<void> {
    co_await clock.sleepFor(Duration());
    co_await clock.sleepFor(Duration::milliseconds(-1));
    const Task<void> sleeper(co_await asio::this_coro::executor,
                             clock.sleepFor(Duration::milliseconds(1500)));
    while (clock.sleeperCount() == 0) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    clock.advance(Duration::seconds(1));
    EXPECT_FALSE(sleeper.isFinished());
    clock.advance(Duration::seconds(1));
    co_await sleeper.result();
  }());
  EXPECT_EQ(clock.now(), Duration::seconds(12));
}

}  // namespace
}  // namespace pierwick
