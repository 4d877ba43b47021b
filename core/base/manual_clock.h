// ManualClock: the EngineClock of tests. Time stands still until the test advances it; then every
// sleep whose deadline has come wakes, earliest deadline first and equal deadlines in the order
// they began.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "core/base/engine_clock.h"
#include "core/base/waiter.h"

namespace pierwick {

class ManualClock final : public EngineClock {
public:
  explicit ManualClock(Duration start = {});

  Duration now() const override;
  asio::awaitable<void> sleepFor(Duration duration) override;

  void advance(Duration by);
  // How many sleeps are waiting: lets a test wait until its subject has gone to sleep.
  std::size_t sleeperCount() const;

private:
  struct State {
    std::mutex mutex;
    Duration now;
    std::multimap<Duration, WaiterPointer<std::monostate>> sleepers;  // by deadline
  };

  std::shared_ptr<State> state_;
};

}  // namespace pierwick
