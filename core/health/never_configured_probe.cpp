#include "core/health/never_configured_probe.h"

#include <chrono>

namespace pierwick {

asio::awaitable<HealthResult> NeverConfiguredProbe::check(Duration /*deadline*/) {
  co_return HealthResult{false, Duration(), "no health check configured",
                         std::chrono::system_clock::now()};
}

}  // namespace pierwick
