// FetchQueue: the gate every background git fetch passes. At most `limit` fetches hold a slot at
// once, and never two under one key (the git fetcher keys by the repository's common git folder,
// so all worktrees of a repository share one). Free slots go to the oldest waiters whose keys are
// idle. An actor: its state lives on its strand; waiters are parked on OneShots.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "core/base/actor.h"
#include "core/base/one_shot.h"

namespace pierwick {

class FetchQueue : public Actor {
public:
  // What the queue holds between two of its steps.
  struct State {
    std::int64_t running = 0;
    std::set<std::string> busyKeys;
    std::deque<std::uint64_t> waiting;  // ids, oldest first
    std::int64_t resumptions = 0;       // waiters that release handed a slot to
    bool operator==(const State&) const = default;
  };

  // A limit below 1 is 1.
  FetchQueue(const asio::any_io_executor& executor, std::int64_t limit);

  // The process's queue, limit 2, made on the first call's executor and never destroyed.
  static FetchQueue& shared(const asio::any_io_executor& executor);

  // True when the caller now holds a slot for `key` and must `release` it exactly once; false
  // when its task was cancelled before a slot came.
  asio::awaitable<bool> acquire(std::string key);
  asio::awaitable<void> release(std::string key);
  // Withdraws a queued request, which then answers false; nothing for an id not queued.
  asio::awaitable<void> cancelWaiter(std::uint64_t id);
  asio::awaitable<State> state();

  std::int64_t limit() const { return limit_; }

  // `work()` run while holding a slot for `key`, or `otherwise` when no slot was granted or the
  // task was cancelled by the time it was.
  template <class T, class Work>
  asio::awaitable<T> run(std::string key, T otherwise, Work work) {
    if (!co_await acquire(key)) {
      co_return otherwise;
    }
    std::optional<T> value;
    std::exception_ptr failure;
    const asio::cancellation_state beforeWork = co_await asio::this_coro::cancellation_state;
    if (beforeWork.cancelled() == asio::cancellation_type::none) {
      try {
        value.emplace(co_await work());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // The slot goes back on every path, a cancelled one included.
    const asio::cancellation_state afterWork = co_await asio::this_coro::cancellation_state;
    if (afterWork.cancelled() != asio::cancellation_type::none) {
      co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    }
    co_await release(std::move(key));
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return value ? std::move(*value) : std::move(otherwise);
  }

private:
  struct QueuedRequest {
    std::uint64_t id;
    std::string key;
    OneShot<bool> granted;
  };
  // A request as the strand answered it: granted at once, or queued under an id.
  struct Request {
    bool granted;
    std::uint64_t id;
    OneShot<bool> answer;
  };

  Request requestOnStrand(const std::string& key);
  void releaseOnStrand(const std::string& key);
  void cancelWaiterOnStrand(std::uint64_t id);

  const std::int64_t limit_;
  std::int64_t running_ = 0;
  std::set<std::string> busyKeys_;
  std::deque<QueuedRequest> waiters_;
  std::uint64_t nextID_ = 0;
  std::int64_t resumptions_ = 0;
};

}  // namespace pierwick
