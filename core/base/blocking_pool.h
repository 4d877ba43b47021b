// BlockingPool: the threads where blocking work runs (flock, file trees, libcurl, libsecret), so
// that no strand ever blocks. A coroutine awaits `run(work)` and continues on its own executor
// with the work's result, or with its exception rethrown.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {

class BlockingPool {
public:
  explicit BlockingPool(std::size_t threads);
  // Waits for the work already started to end.
  ~BlockingPool();

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // For work that must run in order on the pool's threads: a strand made over it.
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  template <class Work>
  asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      co_await asio::co_spawn(pool_, invoke(std::move(work)), asio::use_awaitable);
    } else {
      std::optional<Result> result =
          co_await asio::co_spawn(pool_, invoke(std::move(work)), asio::use_awaitable);
      co_return std::move(*result);
    }
  }

private:
  // A coroutine function, not a lambda with captures: g++ 12 destroys the captures of a lambda
  // coroutine handed to co_spawn twice. Here the work lives in the frame as a parameter.
  template <class Work>
  static auto invoke(Work work)
      -> asio::awaitable<std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, void,
                                            std::optional<std::invoke_result_t<Work&>>>> {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      std::invoke(work);
      co_return;
    } else {
      co_return std::invoke(work);
    }
  }

  asio::thread_pool pool_;
};

}  // namespace pierwick
