// SandboxProfile: renders a SandboxPolicy as profile text. The text is fingerprinted and shown in
// reviews, so every fixed line is kept exactly; the spawn helper reads the file rules back out of
// it and enforces them (spawn-helper/sandbox/).
#pragma once

#include <string>
#include <vector>

#include "core/sandbox/file_rule.h"
#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

class SandboxProfile {
public:
  static std::string render(const SandboxPolicy& policy);

  static const std::vector<std::string>& machServices();
  static const std::vector<std::string>& deniedExecutables();
  // The resolver's socket, the one outside socket every app may always reach.
  static constexpr const char* resolverSocket = "/run/systemd/resolve/io.systemd.Resolve";
};

// A path between double quotes, backslashes doubled first, then quotes escaped.
std::string quotedPath(const std::string& path);
std::string profileText(const FileRule::Matcher& matcher);
std::string profileText(const FileRule& rule);

}  // namespace pierwick
