// valueOf: the value of a Task if it arrives within a time limit on the engine clock. The task
// is not cancelled when the limit passes first, and may be awaited again later.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/base/engine_clock.h"
#include "core/base/task.h"

namespace pierwick {

template <class T>
asio::awaitable<std::optional<T>> valueOf(const Task<T>& task, Duration timeout,
                                          EngineClock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // Cancelling the losing result() only ends that wait; the task itself runs on.
  std::variant<T, std::monostate> first = co_await (task.result() || clock.sleepFor(timeout));
  if (first.index() == 0) {
    co_return std::optional<T>(std::get<0>(std::move(first)));
  }
  co_return std::nullopt;
}

}  // namespace pierwick
