// finishesWithin: whether a piece of work ends before a time limit on the engine clock, which
// counts through sleep. The work is never cancelled: when the limit wins it goes on in the
// background. The engine bounds the quit-time flush of the activity history with it.
#pragma once

#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/task.h"

namespace pierwick {

// True when `work` ended within `limit`. `work` must not fail.
inline asio::awaitable<bool> finishesWithin(EngineClock& clock, Duration limit, Task<void> work) {
  using namespace asio::experimental::awaitable_operators;
  // The losing side's wait is cancelled, not what it waits for: Task::result() only waits.
  const std::variant<std::monostate, std::monostate> first =
      co_await (clock.sleepFor(limit) || work.result());
  co_return first.index() == 1;
}

}  // namespace pierwick
