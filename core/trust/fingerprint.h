// Fingerprint<Tag>: the SHA-256 of a canonical JSON text, as 64 lower-case hexadecimal digits,
// which is what a user approves (a configuration's executable surface, an action's inputs, an
// app's routing). Each kind is its own type so that one is never taken for another; all behave
// alike: a bare string in JSON, equal and hashed by their text, shown by their first 12 digits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/base/json.h"
#include "core/base/sha256.h"

namespace pierwick {

template <class Tag>
struct Fingerprint {
  std::string hex;

  // The fingerprint of a value's canonical JSON.
  static Fingerprint of(const json& value) { return Fingerprint{sha256Hex(canonicalJSON(value))}; }

  std::string description() const { return hex.substr(0, 12); }
  auto operator<=>(const Fingerprint&) const = default;
};

template <class Tag>
void to_json(json& value, const Fingerprint<Tag>& fingerprint) {
  value = fingerprint.hex;
}

template <class Tag>
void from_json(const json& value, Fingerprint<Tag>& fingerprint) {
  fingerprint.hex = value.get<std::string>();
}

using ActionFingerprint = Fingerprint<struct ActionFingerprintTag>;
using TrustFingerprint = Fingerprint<struct TrustFingerprintTag>;

}  // namespace pierwick

template <class Tag>
struct std::hash<pierwick::Fingerprint<Tag>> {
  std::size_t operator()(const pierwick::Fingerprint<Tag>& fingerprint) const noexcept {
    return std::hash<std::string>{}(fingerprint.hex);
  }
};
