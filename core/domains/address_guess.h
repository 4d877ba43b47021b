// AddressGuess: a plain "http://localhost:<port>" for a running app or service when no local
// domain applies, guessed from the one port it was seen listening on. The engine describes each
// service of the app's snapshot, with its latest metrics, as an ObservedService; callers turn the
// port into the address. All pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick::AddressGuess {

struct ObservedService {
  std::string name;
  bool live = false;  // its process is starting, running or stopping
  // The ports the latest metrics discovered listening, in their order; none without metrics.
  std::optional<std::vector<int>> discoveredPorts;
  // Its health check is tcp or shell: whatever listens need not speak HTTP.
  bool checkedWithoutHTTP = false;
  bool operator==(const ObservedService&) const = default;
};

// The first service of that name, when it is live and listens on exactly one discovered port.
std::optional<int> serviceAddress(const std::vector<ObservedService>& services,
                                  std::string_view name);
// The one port when exactly one service of the app gives one.
std::optional<int> appAddress(const std::vector<ObservedService>& services);

}  // namespace pierwick::AddressGuess
