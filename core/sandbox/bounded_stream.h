// BoundedStream<T>: a stream from any number of producers to one consumer that never blocks the
// producer and keeps only the newest `capacity` values when the consumer falls behind: denials
// the engine has not read yet are worth less than the ones that follow.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/base/waiter.h"

namespace pierwick {

template <class T>
class BoundedStream {
public:
  explicit BoundedStream(std::size_t capacity) : state_(std::make_shared<State>()) {
    state_->capacity = capacity;
  }

  void send(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->consumer) {
      WaiterPointer<T> consumer = std::exchange(state_->consumer, nullptr);
      lock.unlock();
      consumer->resume(std::move(value));
      return;
    }
    state_->items.push_back(std::move(value));
    if (state_->items.size() > state_->capacity) {
      state_->items.pop_front();
    }
  }

  // The next value, waiting for one. One consumer only.
  asio::awaitable<T> next() const {
    const std::shared_ptr<State> state = state_;
    auto park = [state](const WaiterPointer<T>& waiter) -> std::optional<T> {
      if (!state->items.empty()) {
        T front = std::move(state->items.front());
        state->items.pop_front();
        return front;
      }
      state->consumer = waiter;
      return std::nullopt;
    };
    auto unpark = [state](const WaiterPointer<T>& waiter) {
      if (state->consumer != waiter) {
        return false;
      }
      state->consumer = nullptr;
      return true;
    };
    co_return co_await waitFor<T>(state, std::move(park), std::move(unpark));
  }

  // The values waiting, without waiting.
  std::size_t pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

private:
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity = 0;
    WaiterPointer<T> consumer;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pierwick
