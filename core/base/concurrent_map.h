// mapConcurrently: one asynchronous transform over a list, a few at a time, with the results in
// the list's order whatever order the transforms end in. It bounds how many outside programs one
// fan-out (a scan of folders, root commits, tool probes) runs at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "core/base/cancellation.h"
#include "core/base/event_stream.h"
#include "core/base/logger.h"
#include "core/base/task.h"

namespace pierwick {
namespace concurrentMapDetail {

// Reports its index however the transform ends, so the collector never waits for a lost one.
// A transform answers for every item (failures belong in its result); one that throws anyway
// leaves its slot empty.
template <class Transform, class Item, class Result>
asio::awaitable<void> transformOne(Transform& transform, Item& item, std::optional<Result>& slot,
                                   std::size_t index, EventStream<std::size_t> finished) {
  std::exception_ptr failure;
  try {
    slot.emplace(co_await transform(item));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isCancellation(failure)) {
    Logger("concurrency").error("a transform of mapConcurrently threw; its result is left out");
  }
  finished.send(index);
}

}  // namespace concurrentMapDetail

// Runs `transform(item)` for every item with at most max(1, limit) running at once, started in
// the items' order on strands of the caller's executor; the transform must be safe to run
// alongside itself. Never throws. Cancelling the caller cancels the transforms running then; the
// rest still start, and the call returns once every started transform has ended.
template <class Item, class Transform>
asio::awaitable<std::vector<typename std::invoke_result_t<Transform&, Item&>::value_type>>
mapConcurrently(std::vector<Item> items, Transform transform, int limit) {
  using Result = typename std::invoke_result_t<Transform&, Item&>::value_type;
  const std::size_t count = items.size();
  const std::size_t width = static_cast<std::size_t>(std::max(1, limit));
  const auto executor = co_await asio::this_coro::executor;
  // Each slot is written by its own transform only, and read here after its index arrived.
  std::vector<std::optional<Result>> slots(count);
  std::vector<Task<void>> started;
  started.reserve(count);
  const EventStream<std::size_t> finished;
  std::size_t running = 0;
  bool cancelled = false;
  while (started.size() < count || running > 0) {
    while (started.size() < count && running < width) {
      const std::size_t index = started.size();
      started.emplace_back(executor, concurrentMapDetail::transformOne(
                                         transform, items[index], slots[index], index, finished));
      ++running;
    }
    bool cancelledNow = false;
    try {
      co_await finished.next();
      --running;
    } catch (...) {
      if (!isCancellation(std::current_exception())) {
        throw;
      }
      cancelledNow = true;
    }
    if (cancelledNow && !cancelled) {
      cancelled = true;
      co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
      for (const Task<void>& task : started) {
        task.cancel();
      }
    }
  }
  std::vector<Result> results;
  results.reserve(count);
  for (std::optional<Result>& slot : slots) {
    if (slot) {
      results.push_back(std::move(*slot));
    }
  }
  co_return results;
}

}  // namespace pierwick
