// runOn: runs a plain function on another executor (a thread pool, a serial queue over one) and
// resumes the awaiting coroutine on its own executor with the function's result, or with its
// exception rethrown.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {
namespace detail {

template <class Work>
using WorkResult = std::invoke_result_t<Work&>;

// A coroutine function, not a lambda with captures: g++ 12 destroys the captures of a lambda
// coroutine handed to co_spawn twice. Here the work lives in the frame as a parameter. A value
// comes back in an optional, since co_spawn's result must be default-constructible.
template <class Work>
auto invokeInFrame(Work work) -> asio::awaitable<
    std::conditional_t<std::is_void_v<WorkResult<Work>>, void, std::optional<WorkResult<Work>>>> {
  if constexpr (std::is_void_v<WorkResult<Work>>) {
    std::invoke(work);
    co_return;
  } else {
    co_return std::invoke(work);
  }
}

}  // namespace detail

template <class Executor, class Work>
asio::awaitable<detail::WorkResult<Work>> runOn(Executor executor, Work work) {
  if constexpr (std::is_void_v<detail::WorkResult<Work>>) {
    co_await asio::co_spawn(executor, detail::invokeInFrame(std::move(work)), asio::use_awaitable);
  } else {
    std::optional<detail::WorkResult<Work>> result = co_await asio::co_spawn(
        executor, detail::invokeInFrame(std::move(work)), asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace pierwick
