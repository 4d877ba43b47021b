// BlockingPool: the threads where blocking work runs (flock, file trees, libcurl, libsecret), so
// that no strand ever blocks. A coroutine awaits `run(work)` and continues on its own executor
// with the work's result, or with its exception rethrown.
#pragma once

#include <cstddef>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "core/base/run_on.h"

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
    return runOn(pool_.get_executor(), std::move(work));
  }

private:
  asio::thread_pool pool_;
};

}  // namespace pierwick
