#include "proxy/ca_health.h"

#include "proxy/local_ca.h"

namespace pierwick {

CAHealth evaluateCAHealth(const std::optional<std::string>& pem, const KeyLoad& key, bool trusted,
                          std::chrono::system_clock::time_point now) {
  if (!pem) {
    return CAHealthCase::Missing{};
  }
  if (!key) {
    return CAHealthCase::KeyInaccessible{key.error()};
  }
  if (!key->has_value()) {
    return CAHealthCase::Unusable{};
  }
  const std::optional<LocalCA> authority = LocalCA::restore(*pem, **key);
  if (!authority) {
    return CAHealthCase::Unusable{};
  }
  if (!trusted) {
    return CAHealthCase::Untrusted{};
  }
  const auto expires = authority->expires();
  if (expires - now < caExpiryWarning) {
    return CAHealthCase::Expiring{expires};
  }
  return CAHealthCase::Healthy{expires};
}

}  // namespace pierwick
