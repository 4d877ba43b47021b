#include "core/activity/activity_clock.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

// The two elapsed clocks part only while the computer sleeps, which a test cannot make happen;
// what it can hold is that they start together and keep together while awake.
TEST(SystemActivityClock, BothElapsedClocksStartAtOneOriginAndKeepTogetherWhileAwake) {
  const SystemActivityClock clock;
  const Duration first = clock.continuousElapsed();
  EXPECT_LT(first, Duration::seconds(1));
  EXPECT_GT(first, Duration::seconds(-1));
  const SystemActivityClock another;
  const Duration suspending = another.suspendingElapsed();
  const Duration continuous = another.continuousElapsed();
  EXPECT_GE(continuous, first);
  const Duration apart = continuous - suspending;
  EXPECT_LT(apart, Duration::seconds(1));
  EXPECT_GT(apart, Duration::seconds(-1));
}

}  // namespace
}  // namespace pierwick
