// EngineClock: the one clock through which the engine measures and waits, so that tests can hand
// in a ManualClock. Readings are durations since a process-wide origin, never calendar dates.
// SystemClock is the real one; its time keeps counting while the computer sleeps.
#pragma once

#include <asio/awaitable.hpp>

#include "core/base/duration.h"

namespace pierwick {

class EngineClock {
public:
  virtual ~EngineClock() = default;

  // Time since the clock's origin; successive readings never decrease.
  virtual Duration now() const = 0;
  // Waits `duration` on this clock, returning at once for zero or less. Throws
  // asio::system_error with operation_aborted when the waiting coroutine is cancelled.
  virtual asio::awaitable<void> sleepFor(Duration duration) = 0;
};

}  // namespace pierwick
