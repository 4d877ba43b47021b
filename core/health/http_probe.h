// HTTPProbe: a service is healthy when a GET of its health address answers with an expected
// status. libcurl does the request on a BlockingPool thread through a multi handle, so a
// cancelled or timed-out check wakes the transfer at once instead of waiting out a poll. Only
// http and https are spoken; redirects are not followed (a 302 is judged as a 302), nothing is
// cached or reused between checks, TLS certificates are verified, and no proxy from the
// environment is used: a health address names a service on this computer or a host it reaches
// itself. "localhost" reaches both ::1 and 127.0.0.1.
#pragma once

#include <string>

#include "core/base/blocking_pool.h"
#include "core/config/service_rules.h"
#include "core/health/health_probe.h"

namespace pierwick {

// "2xx", "200–399" (with an en dash), or the listed codes joined by ", ".
std::string httpExpectationText(const HTTPExpectation& expect);

class HTTPProbe final : public HealthProbe {
public:
  // `pool` runs the transfers and outlives the probe.
  HTTPProbe(std::string url, HTTPExpectation expect, BlockingPool& pool);

  // "HTTP 200"; "HTTP 500 (expected 200, 204)"; "connection refused"; "timed out after 2s"
  // (the time allowed); "cancelled"; "not an HTTP response" at once, without a request, for an
  // address of another scheme; otherwise libcurl's own words.
  asio::awaitable<HealthResult> check(Duration deadline) override;

private:
  std::string url_;
  HTTPExpectation expect_;
  BlockingPool& pool_;
};

}  // namespace pierwick
