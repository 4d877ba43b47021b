// SteadyClock: the monotonic clock as an EngineClock, for the short internal timers of actors
// (a log's flush, an exit's drain). Unlike SystemClock it stands still while the computer sleeps:
// a quarter-second wait that was under way at suspend still lasts a quarter second after wake.
// Its origin is the first reading in the process.
#pragma once

#include "core/base/engine_clock.h"

namespace pierwick {

class SteadyClock final : public EngineClock {
public:
  // The process's one instance; it lives as long as the process.
  static SteadyClock& shared();

  Duration now() const override;
  asio::awaitable<void> sleepFor(Duration duration) override;
};

}  // namespace pierwick
