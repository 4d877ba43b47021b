// SystemClock: the real EngineClock, on CLOCK_BOOTTIME, which counts time asleep: a wait that
// fell due while the laptop slept ends at wake rather than a whole wait later. Its origin is the
// first reading in the process.
#pragma once

#include "core/base/engine_clock.h"

namespace pierwick {

class SystemClock final : public EngineClock {
public:
  Duration now() const override;
  // Sleeps on a timerfd of CLOCK_BOOTTIME, so the wait is an ordinary descriptor wait of the
  // coroutine's executor and cancels like one.
  asio::awaitable<void> sleepFor(Duration duration) override;
};

}  // namespace pierwick
