// SandboxSpec: the hand-over from the sandbox to everything that starts sandboxed processes: the
// app, the profile file that pierwick-spawn applies, and the fingerprint of the profile's text.
// The launch code reads only `app` and `profilePath`; the sandbox writes the files and fills in
// the rest.
#pragma once

#include <string>

#include "core/base/identifiers.h"
#include "core/base/json.h"

namespace pierwick {

struct SandboxSpec {
  AppID app;
  std::string profilePath;  // absolute
  std::string fingerprint;  // lower-case SHA-256 of the profile text
  bool operator==(const SandboxSpec&) const = default;
};

inline void to_json(json& value, const SandboxSpec& spec) {
  value = json{{"app", spec.app}, {"profilePath", spec.profilePath},
               {"fingerprint", spec.fingerprint}};
}

inline void from_json(const json& value, SandboxSpec& spec) {
  spec.app = getRequired<AppID>(value, "app");
  spec.profilePath = getRequired<std::string>(value, "profilePath");
  spec.fingerprint = getRequired<std::string>(value, "fingerprint");
}

}  // namespace pierwick
