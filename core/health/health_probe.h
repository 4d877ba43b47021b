// HealthProbe: how the health monitor asks whether a service answers. Implementations sit
// beside it, named after their mechanism: http_probe.h (an HTTP GET through libcurl),
// tcp_probe.h (a TCP connect), shell_probe.h (a health command), never_configured_probe.h
// (services without a check) and owned_listener_probe.h (a wrapper that checks who holds the
// answering port); health_probe_factory.h chooses among them for a run.
#pragma once

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/health/health_result.h"

namespace pierwick {

class HealthProbe {
public:
  virtual ~HealthProbe() = default;

  // One check, allowed `deadline`. A check never fails as an operation: a service that does not
  // answer, answers wrongly or takes too long gives a result that did not pass, with a one-line
  // detail. Cancelling the awaiting coroutine ends the check promptly: with the detail
  // "cancelled", or with Asio's operation_aborted when the check had not begun to wait. Checks
  // are independent: a probe may be checked again and again, also from several coroutines.
  virtual asio::awaitable<HealthResult> check(Duration deadline) = 0;
};

}  // namespace pierwick
