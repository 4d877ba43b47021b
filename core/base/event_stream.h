// EventStream<T>: the ordered stream from one producer actor to one consumer (a runner's events
// to the engine). Sending never blocks the producer. A barrier lets the producer wait until the
// consumer has handled every event sent before it: the consumer handles an event between two
// calls of next(), so the barrier is passed when next() is called again after the last of them.
// That is how log lines always reach the engine before the state change that follows them.
//
// A stream may be given a merge rule, so that a consumer that falls behind does not make the
// queue grow with everything the producer sends: a new event may be folded into the newest one
// still waiting. Events the consumer has taken, and events on the far side of a barrier, are
// never touched, so order and barriers mean what they meant.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/base/one_shot.h"
#include "core/base/waiter.h"

namespace pierwick {

template <class T>
class EventStream {
public:
  // Folds `next` into `waiting`, the newest event still queued, and says whether it did; only
  // then may it have moved from `next`. Called under the stream's lock: keep it short.
  using Merge = std::function<bool(T& waiting, T& next)>;

  explicit EventStream(Merge merge = {}) : state_(std::make_shared<State>()) {
    state_->merge = std::move(merge);
  }

  void send(T event) const {
    std::unique_lock lock(state_->mutex);
    if (state_->consumer && state_->items.empty()) {
      WaiterPointer<std::optional<T>> consumer = std::exchange(state_->consumer, nullptr);
      lock.unlock();
      consumer->resume(std::move(event));
      return;
    }
    auto& items = state_->items;
    if (state_->merge && !items.empty() && items.back().index() == 0 &&
        state_->merge(std::get<0>(items.back()), event)) {
      return;
    }
    items.emplace_back(std::in_place_index<0>, std::move(event));
  }

  // Returns once the consumer has handled every event sent before this call, or at once when
  // the stream is finished.
  asio::awaitable<void> barrier() const {
    OneShot<void> passed;
    {
      std::lock_guard lock(state_->mutex);
      // A consumer parked in next() with nothing queued has handled everything sent so far.
      const bool consumerIsIdle = state_->consumer && state_->items.empty();
      if (state_->finished || consumerIsIdle) {
        co_return;
      }
      state_->items.emplace_back(std::in_place_index<1>, passed);
    }
    co_await passed.wait();
  }

  // No events follow: next() gives nothing once the queued ones are taken.
  void finish() const {
    std::unique_lock lock(state_->mutex);
    state_->finished = true;
    if (state_->consumer && state_->items.empty()) {
      WaiterPointer<std::optional<T>> consumer = std::exchange(state_->consumer, nullptr);
      lock.unlock();
      consumer->resume(std::nullopt);
    }
  }

  // The next event, or nothing when the stream is finished. One consumer only.
  asio::awaitable<std::optional<T>> next() const {
    const std::shared_ptr<State> state = state_;
    auto park =
        [state](const WaiterPointer<std::optional<T>>& waiter) -> std::optional<std::optional<T>> {
      // Everything before these barriers has been handled: the consumer is asking again.
      while (!state->items.empty() && state->items.front().index() == 1) {
        std::get<1>(state->items.front()).resolve();
        state->items.pop_front();
      }
      if (!state->items.empty()) {
        T front = std::get<0>(std::move(state->items.front()));
        state->items.pop_front();
        return std::optional<T>(std::move(front));
      }
      if (state->finished) {
        return std::optional<std::optional<T>>(std::optional<T>());
      }
      state->consumer = waiter;
      return std::nullopt;
    };
    auto unpark = [state](const WaiterPointer<std::optional<T>>& waiter) {
      if (state->consumer != waiter) {
        return false;
      }
      state->consumer = nullptr;
      return true;
    };
    co_return co_await waitFor<std::optional<T>>(state, std::move(park), std::move(unpark));
  }

private:
  struct State {
    std::mutex mutex;
    std::deque<std::variant<T, OneShot<void>>> items;
    WaiterPointer<std::optional<T>> consumer;  // parked in next()
    bool finished = false;
    Merge merge;  // set once, before the stream is shared
  };

  std::shared_ptr<State> state_;
};

}  // namespace pierwick
