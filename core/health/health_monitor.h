// HealthMonitor: runs the health checks of one run of one service. It checks the run's probe
// again and again on the engine clock, counts consecutive failures, keeps the run's HealthState
// and hands every result with the state after it to its owner, the service runner, which alone
// turns them into readiness and events. A failure in the start period counts only once the run
// has passed a check, so a slow starter is "checking", not "unhealthy", while it boots.
//
// The owner creates one monitor per run, starts it, and stops it when the run ends; a stopped
// monitor never starts again. Everything here runs on the monitor's strand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/engine_clock.h"
#include "core/base/identifiers.h"
#include "core/base/task.h"
#include "core/config/service_rules.h"
#include "core/health/health_probe.h"
#include "core/health/health_result.h"

namespace pierwick {

class HealthMonitor final : public Actor, public std::enable_shared_from_this<HealthMonitor> {
public:
  // Receives every result with the state after it, in order, one at a time.
  using UpdateHandler =
      std::function<asio::awaitable<void>(RunID runID, HealthResult result, HealthState state)>;

  // `clock` outlives the monitor. Only the shared form is usable: the loop holds the monitor
  // alive until it ends.
  static std::shared_ptr<HealthMonitor> create(const asio::any_io_executor& executor,
                                               std::shared_ptr<HealthProbe> probe,
                                               HealthCheckSpec spec, RunID runID,
                                               EngineClock& clock, UpdateHandler onUpdate);

  // The state after the latest result: checking until a result counts.
  asio::awaitable<HealthState> state();
  // Starts the loop; the first check runs at once. Does nothing when the loop runs or the
  // monitor was stopped.
  asio::awaitable<void> start();
  // Ends the loop without waiting for it. A check in progress is cancelled, and whatever it
  // still answers is dropped: no update follows a stop.
  asio::awaitable<void> stop();

  struct Passkey {
  private:
    Passkey() = default;
    friend class HealthMonitor;
  };
  HealthMonitor(Passkey, const asio::any_io_executor& executor, std::shared_ptr<HealthProbe> probe,
                HealthCheckSpec spec, RunID runID, EngineClock& clock, UpdateHandler onUpdate);

private:
  static asio::awaitable<void> run(std::shared_ptr<HealthMonitor> self);
  asio::awaitable<void> checkAndSleep(Duration origin);
  // Stopped, or the loop's task cancelled: the loop must end without another update.
  asio::awaitable<bool> shouldEnd() const;
  void record(const HealthResult& result, bool inStartPeriod);

  std::shared_ptr<HealthProbe> probe_;
  HealthCheckSpec spec_;
  RunID runID_;
  EngineClock& clock_;
  UpdateHandler onUpdate_;
  HealthState state_{HealthState::Checking{}};
  std::int64_t consecutiveFailures_ = 0;
  bool everPassed_ = false;
  std::optional<Task<void>> task_;
  bool stopped_ = false;
};

}  // namespace pierwick
