#include "core/engine/subscriber_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

namespace pierwick {

SubscriberQueue::SubscriberQueue(std::int64_t limit)
    : limit_(std::max<std::int64_t>(limit, 1)), state_(std::make_shared<State>()) {}

bool SubscriberQueue::isFinished() const {
  const std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool SubscriberQueue::foldMetrics(const PierwickEvent& event) {
  const auto* incoming = std::get_if<events::Metrics>(event.payload.get());
  if (!incoming) {
    return false;
  }
  std::deque<PierwickEvent>& buffer = state_->buffer;
  const auto newest = std::find_if(buffer.rbegin(), buffer.rend(), [](const PierwickEvent& held) {
    return std::holds_alternative<events::Metrics>(*held.payload);
  });
  if (newest == buffer.rend()) {
    return false;
  }
  // Payloads are shared with the other queues, so the fold builds a new one.
  events::Metrics merged = std::get<events::Metrics>(*newest->payload);
  appendSamples(incoming->batch.services, incoming->batch.apps, metricsHistoryLimit,
                merged.batch.services, merged.batch.apps);
  buffer.erase(std::next(newest).base());
  buffer.push_back(
      PierwickEvent{event.seq, std::make_shared<const EventPayload>(std::move(merged))});
  return true;
}

void SubscriberQueue::deliver(const PierwickEvent& event) {
  WaiterPointer<Delivery> reader;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->finished) {
      return;
    }
    if (state_->waiter) {
      reader = std::exchange(state_->waiter, nullptr);
    } else if (foldMetrics(event)) {
      // The buffer kept its length.
    } else if (std::cmp_less(state_->buffer.size(), limit_)) {
      state_->buffer.push_back(event);
    } else {
      state_->buffer.clear();
      state_->buffer.push_back(PierwickEvent{
          event.seq, std::make_shared<const EventPayload>(events::ResyncRequired{event.seq})});
    }
  }
  if (reader) {
    reader->resume(event);
  }
}

asio::awaitable<std::optional<PierwickEvent>> SubscriberQueue::next() {
  auto park = [this](const WaiterPointer<Delivery>& waiter) -> std::optional<Delivery> {
    if (!state_->buffer.empty()) {
      PierwickEvent first = std::move(state_->buffer.front());
      state_->buffer.pop_front();
      return std::optional<Delivery>(std::in_place, std::move(first));
    }
    if (state_->finished) {
      return std::optional<Delivery>(std::in_place);
    }
    state_->waiter = waiter;
    return std::nullopt;
  };
  // A cancelled reader ends its subscription: the engine drops the queue at its next emit.
  auto unpark = [weakState = std::weak_ptr<State>(state_)](const WaiterPointer<Delivery>& waiter) {
    const std::shared_ptr<State> state = weakState.lock();
    if (!state || state->waiter != waiter) {
      return false;
    }
    state->waiter = nullptr;
    state->finished = true;
    state->buffer.clear();
    return true;
  };
  try {
    co_return co_await waitFor<Delivery>(state_, std::move(park), std::move(unpark));
  } catch (const asio::system_error& error) {
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
  }
  co_return std::nullopt;
}

void SubscriberQueue::finish() {
  WaiterPointer<Delivery> reader;
  {
    const std::lock_guard lock(state_->mutex);
    state_->finished = true;
    state_->buffer.clear();
    reader = std::exchange(state_->waiter, nullptr);
  }
  if (reader) {
    reader->resume(Delivery{});
  }
}

SubscriberStream::~SubscriberStream() {
  if (queue_) {
    queue_->finish();
  }
}

}  // namespace pierwick
