// ActivityClock: the three readings of time that activity tracking needs, replaceable as a whole
// in tests: the wall-clock date that records carry, and two elapsed times since one origin, one
// that counts while the computer sleeps and one that stops. Their difference grows only during
// sleep, which is how a sleep that came without a notice is noticed.
#pragma once

#include "core/base/duration.h"
#include "core/base/json_fwd.h"

namespace pierwick {

class ActivityClock {
public:
  virtual ~ActivityClock() = default;
  virtual Date now() const = 0;
  // Since the origin, on CLOCK_BOOTTIME (counts time asleep).
  virtual Duration continuousElapsed() const = 0;
  // Since the same origin, on CLOCK_MONOTONIC (stops while asleep).
  virtual Duration suspendingElapsed() const = 0;
};

// The real clocks. The origin is one pair of readings for the whole process, taken together at
// the first elapsed reading, so every SystemActivityClock agrees.
class SystemActivityClock final : public ActivityClock {
public:
  Date now() const override;
  Duration continuousElapsed() const override;
  Duration suspendingElapsed() const override;
};

}  // namespace pierwick
