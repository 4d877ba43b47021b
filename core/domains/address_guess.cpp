#include "core/domains/address_guess.h"

#include <algorithm>

namespace pierwick::AddressGuess {

std::optional<int> serviceAddress(const std::vector<ObservedService>& services,
                                  std::string_view name) {
  const auto service =
      std::find_if(services.begin(), services.end(),
                   [&](const ObservedService& candidate) { return candidate.name == name; });
  if (service == services.end() || !service->live || !service->discoveredPorts ||
      service->discoveredPorts->size() != 1 || service->checkedWithoutHTTP) {
    return std::nullopt;
  }
  return service->discoveredPorts->front();
}

std::optional<int> appAddress(const std::vector<ObservedService>& services) {
  std::optional<int> found;
  for (const ObservedService& service : services) {
    const std::optional<int> port = serviceAddress(services, service.name);
    if (!port) {
      continue;
    }
    if (found) {
      return std::nullopt;
    }
    found = port;
  }
  return found;
}

}  // namespace pierwick::AddressGuess
