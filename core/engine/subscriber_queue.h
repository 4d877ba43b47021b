// SubscriberQueue: one subscriber's bounded, ordered buffer of engine events, filled by the
// engine's emit and read by the subscriber without ever entering the engine. Memory stays
// bounded instead of every event being kept: a metrics event is folded into the newest metrics
// event still waiting, and a reader that falls behind by the limit loses its backlog to a single
// resyncRequired, after which it must read a fresh EngineSnapshot.
//
// Reader and engine meet only under the queue's mutex, held for a few list operations; a parked
// reader is resumed after the mutex is released. One reader at a time: a second next() while one
// waits is a bug (the first would never be resumed).
//
// SubscriberStream is the reader's handle: dropping it finishes the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/base/waiter.h"
#include "core/model/pierwick_event.h"

namespace pierwick {

class SubscriberQueue {
public:
  // How many samples a folded metrics history keeps, per service run and per app.
  static constexpr std::size_t metricsHistoryLimit = 60;

  // Limits below 1 give 1.
  explicit SubscriberQueue(std::int64_t limit);
  SubscriberQueue(const SubscriberQueue&) = delete;
  SubscriberQueue& operator=(const SubscriberQueue&) = delete;

  std::int64_t limit() const { return limit_; }

  // The engine's side of one emit, for this queue: hands `event` to a parked reader, folds a
  // metrics event into the newest buffered one, buffers it, or replaces a full buffer by one
  // resyncRequired carrying the event's seq. Nothing for a finished queue.
  void deliver(const PierwickEvent& event);
  bool isFinished() const;

  // The next event, or none once the queue is finished. Awaitable from any executor; cancelling
  // a parked reader finishes the queue and gives none.
  asio::awaitable<std::optional<PierwickEvent>> next();
  // Ends the queue for good: the buffer is dropped and a parked reader gets none. Idempotent.
  void finish();

private:
  using Delivery = std::optional<PierwickEvent>;  // none: the queue is finished

  struct State {
    std::mutex mutex;
    std::deque<PierwickEvent> buffer;  // oldest first, never more than the limit
    WaiterPointer<Delivery> waiter;    // only while the buffer is empty
    bool finished = false;
  };

  // Under the state's mutex. True when a buffered metrics event took `event` in.
  bool foldMetrics(const PierwickEvent& event);

  const std::int64_t limit_;
  const std::shared_ptr<State> state_;
};

class SubscriberStream {
public:
  explicit SubscriberStream(std::shared_ptr<SubscriberQueue> queue) : queue_(std::move(queue)) {}
  SubscriberStream(SubscriberStream&&) = default;
  // Assigning would drop a queue without finishing it.
  SubscriberStream& operator=(SubscriberStream&&) = delete;
  ~SubscriberStream();

  // The next event, or none when the stream has ended.
  asio::awaitable<std::optional<PierwickEvent>> next() { return queue_->next(); }
  void finish() { queue_->finish(); }

private:
  std::shared_ptr<SubscriberQueue> queue_;
};

}  // namespace pierwick
