#include "core/activity/activity_clock.h"

#include <time.h>

#include <chrono>

namespace pierwick {
namespace {

Duration reading(clockid_t clock) {
  timespec value{};
  ::clock_gettime(clock, &value);
  return Duration::seconds(value.tv_sec) + Duration::nanoseconds(value.tv_nsec);
}

struct Origin {
  Duration continuous;
  Duration suspending;
};

const Origin& origin() {
  // A function-local static is initialised once, even when threads race to the first reading.
  static const Origin taken{reading(CLOCK_BOOTTIME), reading(CLOCK_MONOTONIC)};
  return taken;
}

}  // namespace

Date SystemActivityClock::now() const { return std::chrono::system_clock::now(); }

Duration SystemActivityClock::continuousElapsed() const {
  const Duration value = reading(CLOCK_BOOTTIME);
  return value - origin().continuous;
}

Duration SystemActivityClock::suspendingElapsed() const {
  const Duration value = reading(CLOCK_MONOTONIC);
  return value - origin().suspending;
}

}  // namespace pierwick
