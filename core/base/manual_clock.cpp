#include "core/base/manual_clock.h"

#include <vector>

namespace pierwick {

ManualClock::ManualClock(Duration start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

Duration ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

asio::awaitable<void> ManualClock::sleepFor(Duration duration) {
  if (duration <= Duration()) {
    co_return;
  }
  const std::shared_ptr<State> state = state_;
  auto park = [state, duration](const WaiterPointer<std::monostate>& waiter) {
    state->sleepers.emplace(state->now + duration, waiter);
    return std::optional<std::monostate>();
  };
  auto unpark = [state](const WaiterPointer<std::monostate>& waiter) {
    return std::erase_if(state->sleepers,
                         [&waiter](const auto& entry) { return entry.second == waiter; }) > 0;
  };
  co_await waitFor<std::monostate>(state, std::move(park), std::move(unpark));
}

void ManualClock::advance(Duration by) {
  std::vector<WaiterPointer<std::monostate>> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
    const auto end = state_->sleepers.upper_bound(state_->now);
    for (auto entry = state_->sleepers.begin(); entry != end; ++entry) {
      due.push_back(entry->second);
    }
    state_->sleepers.erase(state_->sleepers.begin(), end);
  }
  for (const WaiterPointer<std::monostate>& waiter : due) {
    waiter->resume(std::monostate{});
  }
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

}  // namespace pierwick
