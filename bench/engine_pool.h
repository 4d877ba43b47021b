// Runs a benchmark's coroutine to its end on a strand of a two-thread pool, the way the engine's
// executor is served by a few threads, and gives back its result.
#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace pierwick::bench {

inline asio::thread_pool& enginePool() {
  static asio::thread_pool threads(2);
  return threads;
}

template <class T>
T completeOnEnginePool(asio::awaitable<T> body) {
  return asio::co_spawn(asio::make_strand(enginePool()), std::move(body), asio::use_future).get();
}

}  // namespace pierwick::bench
