// SandboxReach: what an app installed from GitHub can reach in Pierwick's sandbox and what stays
// closed to it, in plain sentences for the install and update reviews.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

struct SandboxReach {
  std::vector<std::string> canUse;
  std::vector<std::string> cantOpen;
  std::vector<std::string> exceptions;

  bool operator==(const SandboxReach&) const = default;

  static constexpr const char* homebrewNote =
      "Tools Pierwick installs with Homebrew run outside the sandbox";
  static constexpr const char* dockerNote = "Runs in Docker, outside Pierwick's sandbox";

  static SandboxReach describe(const std::optional<SandboxPolicy>& policy, bool runsDocker);
};

// "", "a", "a and b", "a, b and c".
std::string listPhrase(const std::vector<std::string>& items);

}  // namespace pierwick
