// TCPProbe: a service is healthy when a TCP connection to its port completes. The connect is an
// Asio connect raced against a timer on the monotonic clock; "localhost" tries 127.0.0.1 and
// then ::1, since development servers often listen on only one of them.
#pragma once

#include <string>

#include "core/health/health_probe.h"

namespace pierwick {

class TCPProbe final : public HealthProbe {
public:
  TCPProbe(std::string host, int port);

  // "connected"; "connection refused"; "timed out after <deadline>"; "invalid port <n>" at once,
  // without a connection, for a port outside 1–65535; otherwise the system's text for the error.
  asio::awaitable<HealthResult> check(Duration deadline) override;

private:
  std::string host_;
  int port_;
};

}  // namespace pierwick
