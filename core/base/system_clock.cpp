#include "core/base/system_clock.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <ctime>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/pierwick_error.h"

namespace pierwick {
namespace {

Duration bootTime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return Duration::seconds(now.tv_sec) + Duration::nanoseconds(now.tv_nsec);
}

// Fixed by the first reading in the process; the initialisation is thread-safe.
Duration origin() {
  static const Duration fixed = bootTime();
  return fixed;
}

timespec timespecOf(Duration duration) {
  // A wait of more than a century is the same as one that never ends, and fits a time_t.
  constexpr std::int64_t centurySeconds = 100LL * 366 * 24 * 3600;
  const Duration capped = std::min(duration, Duration::seconds(centurySeconds));
  const std::int64_t nanoseconds = capped.toChrono().count();
  return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000),
                  static_cast<long>(nanoseconds % 1'000'000'000)};
}

}  // namespace

Duration SystemClock::now() const {
  const Duration start = origin();
  return bootTime() - start;
}

asio::awaitable<void> SystemClock::sleepFor(Duration duration) {
  if (duration <= Duration()) {
    co_return;
  }
  const int descriptor = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (descriptor < 0) {
    throw PierwickError::posix("create a timer", errno);
  }
  asio::posix::stream_descriptor timer(co_await asio::this_coro::executor, descriptor);
  const itimerspec deadline{.it_interval = {}, .it_value = timespecOf(bootTime() + duration)};
  if (timerfd_settime(descriptor, TFD_TIMER_ABSTIME, &deadline, nullptr) != 0) {
    throw PierwickError::posix("set a timer", errno);
  }
  co_await timer.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
}

}  // namespace pierwick
