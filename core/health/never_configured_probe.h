// NeverConfiguredProbe: the probe of a service without a health check. It never passes, so
// nothing can read a missing check as a healthy service.
#pragma once

#include "core/health/health_probe.h"

namespace pierwick {

class NeverConfiguredProbe final : public HealthProbe {
public:
  // At once: not passed, latency zero, "no health check configured".
  asio::awaitable<HealthResult> check(Duration deadline) override;
};

}  // namespace pierwick
