// The variables a sandboxed program never receives, whoever set them: each leads out of the
// sandbox through a socket or a service outside it (the session bus, agents, the display).
// The spawn helper drops them whenever it applies a sandbox, so no caller can forget to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pierwick::sandbox {

inline constexpr std::string_view strippedNames[] = {
    "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "DISPLAY",
    "WAYLAND_DISPLAY",          "XAUTHORITY",    "GPG_AGENT_INFO"};

// `entries` ("NAME=value") without the stripped names.
inline std::vector<std::string> withoutStrippedNames(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    for (const std::string_view stripped : strippedNames) {
      if (name == stripped) {
        return true;
      }
    }
    return false;
  });
  return entries;
}

}  // namespace pierwick::sandbox
