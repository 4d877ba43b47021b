// until: how a test meets the pace of real processes and other threads. It looks at a condition
// again and again, yielding to the executor between looks, until it holds: the wait ends with
// the event itself, never after a guessed time. `untilAdvancing` also moves a manual clock on
// while something sleeps on it, for subjects whose pauses run on the engine clock.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/manual_clock.h"

namespace pierwick::test {

// Runs `betweenLooks` after each look that found the condition false.
template <class Condition, class BetweenLooks>
asio::awaitable<void> until(Condition condition, std::chrono::milliseconds interval,
                            BetweenLooks betweenLooks) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!condition()) {
    betweenLooks();
    pause.expires_after(interval);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

template <class Condition>
asio::awaitable<void> until(Condition condition,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  auto nothing = [] {};
  co_await until(std::move(condition), interval, nothing);
}

// Advances `clock` by `step` at each look (every 5 ms) while anything sleeps on it; a zero step
// leaves the clock alone.
template <class Condition>
asio::awaitable<void> untilAdvancing(ManualClock& clock, Duration step, Condition condition) {
  auto advance = [&clock, step] {
    if (step > Duration() && clock.sleeperCount() > 0) {
      clock.advance(step);
    }
  };
  co_await until(std::move(condition), std::chrono::milliseconds(5), std::move(advance));
}

}  // namespace pierwick::test
