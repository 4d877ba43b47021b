#include "core/health/health_monitor.h"

#include <algorithm>

#include <asio/this_coro.hpp>

namespace pierwick {

std::shared_ptr<HealthMonitor> HealthMonitor::create(const asio::any_io_executor& executor,
                                                     std::shared_ptr<HealthProbe> probe,
                                                     HealthCheckSpec spec, RunID runID,
                                                     EngineClock& clock, UpdateHandler onUpdate) {
  return std::make_shared<HealthMonitor>(Passkey(), executor, std::move(probe), std::move(spec),
                                         runID, clock, std::move(onUpdate));
}

HealthMonitor::HealthMonitor(Passkey, const asio::any_io_executor& executor,
                             std::shared_ptr<HealthProbe> probe, HealthCheckSpec spec, RunID runID,
                             EngineClock& clock, UpdateHandler onUpdate)
    : Actor(executor),
      probe_(std::move(probe)),
      spec_(std::move(spec)),
      runID_(runID),
      clock_(clock),
      onUpdate_(std::move(onUpdate)) {}

asio::awaitable<HealthState> HealthMonitor::state() {
  co_return co_await onStrand(
      [](HealthMonitor& self) -> asio::awaitable<HealthState> { co_return self.state_; }(*this));
}

asio::awaitable<void> HealthMonitor::start() {
  co_await onStrand([](std::shared_ptr<HealthMonitor> self) -> asio::awaitable<void> {
    if (self->task_ || self->stopped_) {
      co_return;
    }
    // The loop's own strand runs inside the monitor's, so the loop touches the fields safely.
    self->task_.emplace(self->strand(), run(self));
  }(shared_from_this()));
}

asio::awaitable<void> HealthMonitor::stop() {
  co_await onStrand([](HealthMonitor& self) -> asio::awaitable<void> {
    self.stopped_ = true;
    if (self.task_) {
      self.task_->cancel();
      self.task_.reset();
    }
    co_return;
  }(*this));
}

asio::awaitable<void> HealthMonitor::run(std::shared_ptr<HealthMonitor> self) {
  const Duration origin = self->clock_.now();
  while (!co_await self->shouldEnd()) {
    co_await self->checkAndSleep(origin);
  }
}

asio::awaitable<void> HealthMonitor::checkAndSleep(Duration origin) {
  const HealthResult result = co_await probe_->check(spec_.timeout);
  if (co_await shouldEnd()) {
    co_return;
  }
  record(result, clock_.now() - origin < spec_.startPeriod);
  co_await onUpdate_(runID_, result, state_);
  if (co_await shouldEnd()) {
    co_return;
  }
  // Until the first pass the checks come at least once a second, so a service that comes up
  // is seen healthy soon after, whatever the interval. The sleep runs on the engine clock: a
  // check that fell due while the computer slept runs at wake.
  const Duration pause =
      everPassed_ ? spec_.interval : std::min(spec_.interval, Duration::seconds(1));
  co_await clock_.sleepFor(pause);
}

asio::awaitable<bool> HealthMonitor::shouldEnd() const {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  co_return stopped_ || cancellation.cancelled() != asio::cancellation_type::none;
}

void HealthMonitor::record(const HealthResult& result, bool inStartPeriod) {
  if (result.passed) {
    state_ = HealthState{HealthState::Healthy{}};
    consecutiveFailures_ = 0;
    everPassed_ = true;
    return;
  }
  if (!everPassed_ && inStartPeriod) {
    return;
  }
  ++consecutiveFailures_;
  if (consecutiveFailures_ >= spec_.retries) {
    state_ = HealthState{HealthState::Unhealthy{result}};
  }
}

}  // namespace pierwick
