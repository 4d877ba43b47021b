// runBlocking: runs a coroutine on a strand of an io_context served by `threads` threads and
// returns its result, or rethrows its failure, in the calling test. It returns only once the
// io_context has no work left, so nothing another pool still owes it can outlive it.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace pierwick::test {

template <class T>
T runBlocking(asio::awaitable<T> body, std::size_t threads = 2) {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  asio::io_context context;
  std::exception_ptr failure;
  std::optional<Value> result;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(asio::make_strand(context), std::move(body),
                   [&failure, &result](std::exception_ptr error) {
                     failure = error;
                     result.emplace();
                   });
  } else {
    asio::co_spawn(asio::make_strand(context), std::move(body),
                   [&failure, &result](std::exception_ptr error, T value) {
                     failure = error;
                     if (!error) {
                       result.emplace(std::move(value));
                     }
                   });
  }
  std::vector<std::thread> helpers;
  for (std::size_t index = 1; index < threads; ++index) {
    helpers.emplace_back([&context] { context.run(); });
  }
  context.run();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace pierwick::test
