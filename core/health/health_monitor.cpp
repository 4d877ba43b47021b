#include "core/health/health_monitor.h"

#include <algorithm>

#include <asio/this_coro.hpp>

#include "core/base/cancellation.h"
#include "core/base/logger.h"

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
  auto current = [this] { return state_; };
  co_return co_await onStrand(current);
}

asio::awaitable<void> HealthMonitor::start() {
  auto startLoop = [this] {
    if (task_ || stopped_) {
      return;
    }
    // The loop's own strand runs inside the monitor's, so the loop touches the fields safely.
    task_.emplace(strand(), run(shared_from_this()));
  };
  co_await onStrand(startLoop);
}

asio::awaitable<void> HealthMonitor::stop() {
  auto stopLoop = [this] {
    stopped_ = true;
    if (task_) {
      task_->cancel();
      task_.reset();
    }
  };
  co_await onStrand(stopLoop);
}

asio::awaitable<void> HealthMonitor::run(std::shared_ptr<HealthMonitor> self) {
  const Duration origin = self->clock_.now();
  try {
    while (!co_await self->shouldEnd()) {
      co_await self->checkAndSleep(origin);
    }
  } catch (const std::exception& error) {
    // Nobody awaits the loop. A stop ends it by cancelling; any other end must not go unheard.
    if (!isCancellation(std::current_exception())) {
      Logger("health").error("the health checks of run {} ended: {}", self->runID_.description(),
                             error.what());
    }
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
