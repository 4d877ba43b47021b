// Task<T>: a coroutine started on its own strand, with a handle to cancel it and to await its
// result. The result may be awaited any number of times, by several coroutines, before or after
// the task ends; a task that failed rethrows its exception to each of them. Dropping the handle
// does not stop the task.
#pragma once

#include <memory>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "core/base/one_shot.h"

namespace pierwick {

template <class T>
class Task {
public:
  // Starts `body` at once on a strand over `executor`.
  Task(const asio::any_io_executor& executor, asio::awaitable<T> body)
      : control_(std::make_shared<Control>(asio::make_strand(executor))) {
    // The completion handler holds the signal until the coroutine has ended, because the
    // coroutine's cancellation state lives in the signal's memory.
    asio::co_spawn(control_->strand, run(std::move(body), done_),
                   asio::bind_cancellation_slot(control_->signal.slot(),
                                                [control = control_](std::exception_ptr) {}));
  }

  // Asks the task to stop: the wait it is in, or its next one, ends with operation_aborted.
  // Does nothing once the task has ended.
  void cancel() const {
    asio::post(control_->strand,
               [control = control_] { control->signal.emit(asio::cancellation_type::terminal); });
  }

  // The task's result once it has ended, or its failure rethrown.
  asio::awaitable<T> result() const { return done_.wait(); }

  bool isFinished() const { return done_.isSettled(); }

private:
  struct Control {
    explicit Control(asio::strand<asio::any_io_executor> taskStrand)
        : strand(std::move(taskStrand)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // touched only on `strand`
  };

  static asio::awaitable<void> run(asio::awaitable<T> body, OneShot<T> done) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        done.resolve();
      } else {
        done.resolve(co_await std::move(body));
      }
    } catch (...) {
      done.fail(std::current_exception());
    }
  }

  OneShot<T> done_;
  std::shared_ptr<Control> control_;
};

}  // namespace pierwick
