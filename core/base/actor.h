// Actor: the base of every long-lived worker with state of its own (engine, supervisor, runner,
// monitor...). The state is touched only on the actor's strand, so it needs no locks. A public
// operation hops onto the strand with `onStrand` and its body runs there from start to end; the
// caller resumes on its own executor, and cancelling the caller cancels the body.
//
// The one way to write an operation: a step that only reads or changes state is a callable
// handed to `onStrand(step)`, returning a value or throwing; an operation that awaits anything is
// a member coroutine `xOnStrand()` handed to `onStrand(xOnStrand(...))`.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {

class Actor {
public:
  using Strand = asio::strand<asio::any_io_executor>;

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const Strand& strand() const { return strand_; }
  bool isOnStrand() const { return strand_.running_in_this_thread(); }

protected:
  explicit Actor(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}
  ~Actor() = default;

  // Runs `body` on the strand and gives back its result or its exception. Unlike a bare
  // co_spawn, T need not be default-constructible.
  template <class T>
  asio::awaitable<T> onStrand(asio::awaitable<T> body) {
    if constexpr (std::is_void_v<T>) {
      co_await asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
    } else {
      std::optional<T> result =
          co_await asio::co_spawn(strand_, boxed(std::move(body)), asio::use_awaitable);
      co_return std::move(*result);
    }
  }

  // Runs `step()` on the strand and gives back its result or its exception. Name a lambda with
  // captures before the co_await: g++ 12 destroys such a temporary twice when it is an argument
  // inside a co_await expression.
  template <std::invocable Step>
  asio::awaitable<std::invoke_result_t<Step&>> onStrand(Step step) {
    co_return co_await onStrand(runStep(std::move(step)));
  }

private:
  // A coroutine function, not a lambda: the step lives in the frame as a parameter.
  template <class Step>
  static asio::awaitable<std::invoke_result_t<Step&>> runStep(Step step) {
    co_return std::invoke(step);
  }

  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> body) {
    co_return co_await std::move(body);
  }

  Strand strand_;
};

}  // namespace pierwick
