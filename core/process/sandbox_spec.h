// SandboxSpec: the hand-over between the sandbox and whatever starts sandboxed processes: the
// app, the profile file the spawn helper applies after "--sandbox", and the fingerprint of that
// file's text.
#pragma once

#include <string>
#include <string_view>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"

namespace pierwick {

struct SandboxSpec {
  AppID app;
  std::string profilePath;
  std::string fingerprint;  // lower-case hex SHA-256 of the profile text

  bool operator==(const SandboxSpec&) const = default;

  static std::string fingerprintOf(std::string_view text);
  // Writes `text` to `location` atomically, creating missing folders, and returns its spec.
  // Throws PierwickError (ioError, "could not write the sandbox profile: ...", detail "path");
  // an earlier file stays as it was.
  static SandboxSpec write(std::string_view text, const std::string& location, const AppID& app);
};

void to_json(json& value, const SandboxSpec& spec);
void from_json(const json& value, SandboxSpec& spec);

}  // namespace pierwick
