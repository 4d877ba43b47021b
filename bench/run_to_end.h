// Runs one coroutine on a benchmark's own io_context until it ends, giving back its result or
// rethrowing its failure: the benchmarks time engine operations from plain, blocking loops.
#pragma once

#include <exception>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace pierwick::bench {

template <class T>
T complete(asio::io_context& context, asio::awaitable<T> body) {
  T result;
  asio::co_spawn(context, std::move(body), [&result](std::exception_ptr failure, T value) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    result = std::move(value);
  });
  context.restart();
  context.run();
  return result;
}

inline void complete(asio::io_context& context, asio::awaitable<void> body) {
  asio::co_spawn(context, std::move(body), [](std::exception_ptr failure) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  });
  context.restart();
  context.run();
}

}  // namespace pierwick::bench
