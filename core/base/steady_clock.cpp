#include "core/base/steady_clock.h"

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {
namespace {

// Fixed by the first reading in the process; the initialisation is thread-safe.
std::chrono::steady_clock::time_point origin() {
  static const std::chrono::steady_clock::time_point fixed = std::chrono::steady_clock::now();
  return fixed;
}

}  // namespace

SteadyClock& SteadyClock::shared() {
  static SteadyClock clock;
  return clock;
}

Duration SteadyClock::now() const {
  const std::chrono::steady_clock::time_point start = origin();
  return Duration::from(std::chrono::steady_clock::now() - start);
}

asio::awaitable<void> SteadyClock::sleepFor(Duration duration) {
  if (duration <= Duration()) {
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration.toChrono());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pierwick
