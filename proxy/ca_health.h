// CAHealth: the state of the local CA judged from its two halves (the PEM of "ca.pem" and the key
// in the keyring) and whether this computer trusts the certificate, as the domains settings show
// it and the self-check reports it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace pierwick {

namespace CAHealthCase {
struct Healthy {
  std::chrono::system_clock::time_point expires;
  bool operator==(const Healthy&) const = default;
};
struct KeyInaccessible {
  std::string reason;  // the key store's error text
  bool operator==(const KeyInaccessible&) const = default;
};
struct Expiring {
  std::chrono::system_clock::time_point expires;  // may lie in the past
  bool operator==(const Expiring&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct Unusable {
  bool operator==(const Unusable&) const = default;
};
struct Untrusted {
  bool operator==(const Untrusted&) const = default;
};
}  // namespace CAHealthCase

using CAHealth =
    std::variant<CAHealthCase::Healthy, CAHealthCase::KeyInaccessible, CAHealthCase::Expiring,
                 CAHealthCase::Missing, CAHealthCase::Unusable, CAHealthCase::Untrusted>;

// What loading the key gave: its bytes, nothing stored, or the store's error text.
using KeyLoad = std::expected<std::optional<std::string>, std::string>;

inline constexpr std::chrono::seconds caExpiryWarning{7'776'000};  // 90 days

// The first that applies: no PEM → missing; the key failed to load → keyInaccessible; no key, or
// a key and PEM that form no CA → unusable; not trusted → untrusted; less than 90 days left (or
// none) → expiring; else healthy. Never throws.
CAHealth evaluateCAHealth(const std::optional<std::string>& pem, const KeyLoad& key, bool trusted,
                          std::chrono::system_clock::time_point now);

}  // namespace pierwick
