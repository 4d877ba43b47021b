// runBlocking: runs a coroutine on a strand of a pool of `threads` threads and returns its
// result, or rethrows its failure, in the calling test.
#pragma once

#include <cstddef>
#include <future>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace pierwick::test {

template <class T>
T runBlocking(asio::awaitable<T> body, std::size_t threads = 2) {
  asio::thread_pool pool(threads);
  std::future<T> result =
      asio::co_spawn(asio::make_strand(pool), std::move(body), asio::use_future);
  return result.get();
}

}  // namespace pierwick::test
