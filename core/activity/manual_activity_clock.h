// ManualActivityClock: the ActivityClock of tests. Its three readings stand still until the test
// moves them; `sleepUnnoticed` moves the continuous reading alone, as a sleep does.
#pragma once

#include <mutex>

#include "core/activity/activity_clock.h"

namespace pierwick::test {

class ManualActivityClock final : public ActivityClock {
public:
  explicit ManualActivityClock(Date wall) : wall_(wall) {}

  Date now() const override {
    const std::lock_guard guard(mutex_);
    return wall_;
  }
  Duration continuousElapsed() const override {
    const std::lock_guard guard(mutex_);
    return continuous_;
  }
  Duration suspendingElapsed() const override {
    const std::lock_guard guard(mutex_);
    return suspending_;
  }
  // Time passes awake: all three readings move on.
  void advance(Duration by) {
    const std::lock_guard guard(mutex_);
    wall_ += by.toChrono();
    continuous_ += by;
    suspending_ += by;
  }
  // Time passes asleep: the wall and the continuous readings move on.
  void sleep(Duration by) {
    const std::lock_guard guard(mutex_);
    wall_ += by.toChrono();
    continuous_ += by;
  }

private:
  mutable std::mutex mutex_;
  Date wall_;
  Duration continuous_;
  Duration suspending_;
};

}  // namespace pierwick::test
