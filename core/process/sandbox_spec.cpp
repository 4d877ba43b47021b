// Sandbox specs and profile files.
#include "core/process/sandbox_spec.h"

#include "core/base/json.h"
#include "core/base/pierwick_error.h"
#include "core/base/sha256.h"
#include "core/state/atomic_write.h"

namespace pierwick {

std::string SandboxSpec::fingerprintOf(std::string_view text) { return sha256Hex(text); }

SandboxSpec SandboxSpec::write(std::string_view text, const std::string& location,
                               const AppID& app) {
  try {
    writeAtomically(text, location);
  } catch (const PierwickError& error) {
    throw PierwickError(PierwickError::Code::ioError,
                        "could not write the sandbox profile: " + error.message(),
                        {{std::string(detailKey::path), location}});
  }
  return SandboxSpec{app, location, fingerprintOf(text)};
}

void to_json(json& value, const SandboxSpec& spec) {
  value =
      json{{"app", spec.app}, {"profilePath", spec.profilePath}, {"fingerprint", spec.fingerprint}};
}

void from_json(const json& value, SandboxSpec& spec) {
  spec.app = getRequired<AppID>(value, "app");
  spec.profilePath = getRequired<std::string>(value, "profilePath");
  spec.fingerprint = getRequired<std::string>(value, "fingerprint");
}

}  // namespace pierwick
