// EventRecorder<Event>: keeps, in order, every event a worker hands to its sink, from any thread,
// and wakes the tests that wait for a condition on them. A wait ends on the event that meets it,
// not at the next poll, so a test runs at the pace of the worker.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/one_shot.h"

namespace pierwick::test {

template <class Event>
class EventRecorder {
public:
  using Events = std::vector<Event>;
  using Condition = std::function<bool(const Events&)>;

  EventRecorder() = default;
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // A sink for the worker: it records each event and has handled it at once. The recorder must
  // outlive the worker's last event.
  std::function<asio::awaitable<void>(Event)> sink() {
    return [this](Event event) {
      record(std::move(event));
      return handled();
    };
  }

  void record(Event event) {
    std::vector<OneShot<void>> met;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      for (auto wait = waits_.begin(); wait != waits_.end();) {
        if (wait->first(events_)) {
          met.push_back(wait->second);
          wait = waits_.erase(wait);
        } else {
          ++wait;
        }
      }
    }
    // Outside the lock: a woken test may read the recorder at once.
    for (const OneShot<void>& shot : met) {
      shot.resolve();
    }
  }

  // Returns once `condition` holds for the events recorded so far; it is looked at under the
  // recorder's lock, now and after each new event.
  asio::awaitable<void> until(Condition condition) {
    OneShot<void> met;
    {
      std::lock_guard lock(mutex_);
      if (condition(events_)) {
        co_return;
      }
      waits_.emplace_back(std::move(condition), met);
    }
    co_await met.wait();
  }

  // What `view` makes of the events so far, under the recorder's lock.
  template <class View>
  auto read(View view) const {
    std::lock_guard lock(mutex_);
    return view(events_);
  }

private:
  static asio::awaitable<void> handled() { co_return; }

  mutable std::mutex mutex_;
  Events events_;
  std::vector<std::pair<Condition, OneShot<void>>> waits_;
};

}  // namespace pierwick::test
