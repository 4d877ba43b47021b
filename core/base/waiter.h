// Waiter and waitFor: the core of the waits we write by hand (OneShot, EventStream, ManualClock).
// A coroutine that waits for something another party will do is parked as a Waiter in its
// owner's state; the party that does it resumes the Waiter from any thread, and the coroutine
// continues on its own executor. Cancelling the waiting coroutine (Task::cancel, the losing side
// of `||`) resumes it at once with asio::error::operation_aborted, which it throws.
//
// Cancellation arrives on the waiting coroutine's executor, so the coroutine must run on a strand
// or a single-threaded context, as every actor and Task does.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {

template <class Result>
class Waiter {
public:
  template <class Handler>
  explicit Waiter(Handler handler) {
    // The tracked executor keeps the waiter's io_context running while it is parked.
    auto work = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    complete_ = [handler = std::move(handler), work = std::move(work)](
                    std::error_code error, std::optional<Result> result) mutable {
      asio::post(work, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(error, std::move(result));
      });
    };
  }

  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Each waiter is resumed or aborted exactly once, by whoever took it out of its owner.
  void resume(Result result) { finish({}, std::move(result)); }
  void abort() { finish(asio::error::operation_aborted, std::nullopt); }

private:
  void finish(std::error_code error, std::optional<Result> result) {
    assert(complete_ && "a waiter is resumed only once");
    std::exchange(complete_, nullptr)(error, std::move(result));
  }

  std::move_only_function<void(std::error_code, std::optional<Result>)> complete_;
};

template <class Result>
using WaiterPointer = std::shared_ptr<Waiter<Result>>;

// Suspends the calling coroutine until its Waiter is resumed. `owner` is the shared state that
// keeps waiters, with a `mutex` member. Under that mutex, `park(waiter)` either returns the
// result at once or keeps the waiter and returns nothing; on cancellation `unpark(waiter)` runs
// under the same mutex and returns whether the waiter was still kept, in which case it is aborted.
template <class Result, class Owner, class Park, class Unpark>
asio::awaitable<Result> waitFor(std::shared_ptr<Owner> owner, Park park, Unpark unpark) {
  std::optional<Result> result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                    void(std::error_code, std::optional<Result>)>(
          [&owner, &park, &unpark](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<Waiter<Result>>(std::move(handler));
            std::unique_lock lock(owner->mutex);
            if (std::optional<Result> ready = park(waiter)) {
              lock.unlock();
              waiter->resume(std::move(*ready));
              return;
            }
            if (slot.is_connected()) {
              slot.assign([weakOwner = std::weak_ptr<Owner>(owner),
                           weakWaiter = std::weak_ptr<Waiter<Result>>(waiter),
                           unpark = std::move(unpark)](asio::cancellation_type) {
                const std::shared_ptr<Owner> currentOwner = weakOwner.lock();
                const WaiterPointer<Result> parked = weakWaiter.lock();
                if (!currentOwner || !parked) {
                  return;
                }
                std::unique_lock cancelLock(currentOwner->mutex);
                if (unpark(parked)) {
                  cancelLock.unlock();
                  parked->abort();
                }
              });
            }
          },
          asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace pierwick
