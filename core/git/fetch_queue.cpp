#include "core/git/fetch_queue.h"

#include <algorithm>
#include <exception>

#include <asio/post.hpp>

#include "core/base/cancellation.h"

namespace pierwick {

FetchQueue::FetchQueue(const asio::any_io_executor& executor, std::int64_t limit)
    : Actor(executor), limit_(std::max<std::int64_t>(1, limit)) {}

FetchQueue& FetchQueue::shared(const asio::any_io_executor& executor) {
  static FetchQueue* const queue = new FetchQueue(executor, 2);
  return *queue;
}

FetchQueue::Request FetchQueue::requestOnStrand(const std::string& key) {
  if (running_ < limit_ && !busyKeys_.contains(key)) {
    ++running_;
    busyKeys_.insert(key);
    return Request{true, 0, OneShot<bool>()};
  }
  const std::uint64_t id = nextID_++;
  const OneShot<bool> answer;
  waiters_.push_back(QueuedRequest{id, key, answer});
  return Request{false, id, answer};
}

void FetchQueue::releaseOnStrand(const std::string& key) {
  --running_;
  busyKeys_.erase(key);
  for (auto waiter = waiters_.begin(); waiter != waiters_.end() && running_ < limit_;) {
    if (busyKeys_.contains(waiter->key)) {
      ++waiter;
      continue;
    }
    ++running_;
    busyKeys_.insert(waiter->key);
    ++resumptions_;
    waiter->granted.resolve(true);
    waiter = waiters_.erase(waiter);
  }
}

void FetchQueue::cancelWaiterOnStrand(std::uint64_t id) {
  const auto waiter = std::find_if(waiters_.begin(), waiters_.end(),
                                   [id](const QueuedRequest& queued) { return queued.id == id; });
  if (waiter == waiters_.end()) {
    return;
  }
  waiter->granted.resolve(false);
  waiters_.erase(waiter);
}

asio::awaitable<bool> FetchQueue::acquire(std::string key) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    co_return false;
  }
  auto request = [this, key] { return requestOnStrand(key); };
  std::optional<Request> asked;
  try {
    asked.emplace(co_await onStrand(std::move(request)));
  } catch (...) {
    // Cancelled before the step ran: nothing was taken.
    if (!isCancellation(std::current_exception())) {
      throw;
    }
  }
  if (!asked) {
    co_return false;
  }
  const Request answer = std::move(*asked);
  if (answer.granted) {
    co_return true;
  }
  try {
    co_return co_await answer.answer.wait();
  } catch (...) {
    if (!isCancellation(std::current_exception())) {
      throw;
    }
  }
  // Cancelled while queued: withdraw the request on the strand. A release may have granted it
  // first; then the caller holds the slot and must release it, so wait for the final answer.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  const std::uint64_t id = answer.id;
  asio::post(strand(), [this, id] { cancelWaiterOnStrand(id); });
  co_return co_await answer.answer.wait();
}

asio::awaitable<void> FetchQueue::release(std::string key) {
  auto step = [this, key] { releaseOnStrand(key); };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> FetchQueue::cancelWaiter(std::uint64_t id) {
  auto step = [this, id] { cancelWaiterOnStrand(id); };
  co_await onStrand(std::move(step));
}

asio::awaitable<FetchQueue::State> FetchQueue::state() {
  auto step = [this] {
    State snapshot{running_, busyKeys_, {}, resumptions_};
    for (const QueuedRequest& waiter : waiters_) {
      snapshot.waiting.push_back(waiter.id);
    }
    return snapshot;
  };
  co_return co_await onStrand(std::move(step));
}

}  // namespace pierwick
