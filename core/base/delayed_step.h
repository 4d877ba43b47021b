// delayedStep: the timers of actors. A task that waits on a clock and then runs one step of its
// owner on the owner's strand. It holds the owner weakly, so a timer never keeps an actor alive
// and one that fires after its owner is gone does nothing.
//
// Cancelling the task cancels the wait. A wait that had already ended when the cancel came still
// runs its step: an owner that re-arms a timer and must not hear from the old one tells them
// apart by a generation of its own.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>

#include "core/base/actor.h"
#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/task.h"

namespace pierwick {

// Whether a cancelled wait still runs its step (a flush, which is never wrong to do early).
enum class WhenCancelled { skip, runStep };

namespace detail {

template <class Owner>
asio::awaitable<void> waitThenStep(std::weak_ptr<Owner> owner, Actor::Strand strand,
                                   EngineClock& clock, Duration delay, WhenCancelled whenCancelled,
                                   std::function<void(Owner&)> step) {
  bool cancelled = false;
  try {
    co_await clock.sleepFor(delay);
  } catch (const asio::system_error& error) {
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
    cancelled = true;
  }
  if (cancelled && whenCancelled == WhenCancelled::skip) {
    co_return;
  }
  // Posted, not awaited: a cancel that arrives during the hop cannot reach the step.
  asio::post(strand, [owner = std::move(owner), step = std::move(step)] {
    if (const std::shared_ptr<Owner> held = owner.lock()) {
      step(*held);
    }
  });
}

}  // namespace detail

// Waits `delay` on `clock`, which outlives the task, then runs `step` with the owner on `strand`
// unless the owner is gone by then.
template <class Owner>
Task<void> delayedStep(std::weak_ptr<Owner> owner, const Actor::Strand& strand, EngineClock& clock,
                       Duration delay, WhenCancelled whenCancelled,
                       std::function<void(Owner&)> step) {
  return Task<void>(
      strand.get_inner_executor(),
      detail::waitThenStep(std::move(owner), strand, clock, delay, whenCancelled, std::move(step)));
}

}  // namespace pierwick
