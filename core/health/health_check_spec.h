// HealthCheckSpec and HTTPExpectation: the configured health check of a service, as the
// configuration model declares it. The configuration folder owns these types; this header holds
// the fields the health monitor and the probes read until that folder is in the build, and gives
// way to it then.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/duration.h"

namespace pierwick {

// Which status codes pass an HTTP check. A check written without `expect` gets defaultRange.
struct HTTPExpectation {
  enum class Kind { codes, range2xx, defaultRange };

  Kind kind = Kind::defaultRange;
  std::vector<int> codes;  // read only for Kind::codes

  bool operator==(const HTTPExpectation&) const = default;
};

struct HealthCheckSpec {
  Duration interval = Duration::seconds(5);
  Duration timeout = Duration::seconds(2);
  std::int64_t retries = 3;  // accepted from 1 to 1000 by the configuration
  Duration startPeriod = Duration::seconds(30);

  bool operator==(const HealthCheckSpec&) const = default;
};

}  // namespace pierwick
