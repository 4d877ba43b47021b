// Actor: the base of every long-lived worker with state of its own (engine, supervisor, runner,
// monitor...). The state is touched only on the actor's strand, so it needs no locks. A public
// operation hops onto the strand with `onStrand` and its body runs there from start to end; the
// caller resumes on its own executor, and cancelling the caller cancels the body.
#pragma once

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

private:
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> body) {
    co_return co_await std::move(body);
  }

  Strand strand_;
};

}  // namespace pierwick
