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

  template <class Work>
  asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      co_await asio::co_spawn(
          pool_,
          [work = std::move(work)]() mutable -> asio::awaitable<void> {
            std::invoke(work);
            co_return;
          },
          asio::use_awaitable);
    } else {
      std::optional<Result> result = co_await asio::co_spawn(
          pool_,
          [work = std::move(work)]() mutable -> asio::awaitable<std::optional<Result>> {
            co_return std::invoke(work);
          },
          asio::use_awaitable);
      co_return std::move(*result);
    }
  }

private:
  asio::thread_pool pool_;
};

}  // namespace pierwick
