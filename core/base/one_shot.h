// OneShot<T>: a result that is settled once, with a value or a failure, and awaited by any
// number of coroutines, before or after it is settled. Copies share one result, so the settling
// side and the waiting sides each hold their own copy. Task builds on it; so does any code that
// hands a callback's answer to a coroutine.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/waiter.h"

namespace pierwick {

template <class T>
class OneShot {
public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  OneShot() : state_(std::make_shared<State>()) {}

  // Settles with a value made from `args` (none for OneShot<void>). Returns false, changing
  // nothing, when it was settled before.
  template <class... Args>
  bool resolve(Args&&... args) const {
    return settle(Outcome(std::in_place_index<0>, std::forward<Args>(args)...));
  }
  // Settles with a failure that every waiter rethrows.
  bool fail(std::exception_ptr error) const {
    return settle(Outcome(std::in_place_index<1>, std::move(error)));
  }

  bool isSettled() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  // The value, or the failure rethrown. Ends with operation_aborted when the waiting coroutine
  // is cancelled first.
  asio::awaitable<T> wait() const {
    const std::shared_ptr<State> state = state_;
    auto park = [state](const WaiterPointer<Outcome>& waiter) -> std::optional<Outcome> {
      if (state->outcome) {
        return state->outcome;
      }
      state->waiters.push_back(waiter);
      return std::nullopt;
    };
    auto unpark = [state](const WaiterPointer<Outcome>& waiter) {
      return std::erase(state->waiters, waiter) > 0;
    };
    Outcome outcome = co_await waitFor<Outcome>(state, std::move(park), std::move(unpark));
    if (const auto* error = std::get_if<1>(&outcome)) {
      std::rethrow_exception(*error);
    }
    if constexpr (!std::is_void_v<T>) {
      co_return std::get<0>(std::move(outcome));
    }
  }

private:
  using Outcome = std::variant<Value, std::exception_ptr>;

  struct State {
    std::mutex mutex;
    std::optional<Outcome> outcome;
    std::vector<WaiterPointer<Outcome>> waiters;
  };

  bool settle(Outcome outcome) const {
    std::vector<WaiterPointer<Outcome>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->outcome) {
        return false;
      }
      state_->outcome = std::move(outcome);
      waiters.swap(state_->waiters);
    }
    for (const WaiterPointer<Outcome>& waiter : waiters) {
      waiter->resume(*state_->outcome);
    }
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace pierwick
