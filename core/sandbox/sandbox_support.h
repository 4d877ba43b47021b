// SandboxSupport: whether sandboxing really holds here through the spawn helper, found out by
// trying. A throwaway app's profile is applied the way the engine applies every app's, and each
// promise of the sandbox is proven by a real try inside it: a closed file can be neither read
// nor changed, a process outside cannot be signalled, an abstract Unix socket outside and a Unix
// socket in a closed place cannot be reached; and a file in the app's own folder reads back.
// The answer is kept per state folder for the life of the process, whatever it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

class SandboxSupport {
public:
  enum class CheckResult { enforced, noHelper, launchFailed, notEnforced, brokeAllowed };
  using Render = std::function<std::string(const SandboxPolicy&)>;

  struct Check {
    CheckResult result = CheckResult::launchFailed;
    std::string reason;  // what failed, naming the kernel's Landlock ABI; empty when enforced
  };

  static constexpr const char* unavailableMessage =
      "Pierwick can't run apps from GitHub safely on this computer: its sandbox isn't working.";
  static constexpr const char* readableText = "pierwick-selfcheck\n";

  // Runs the check in the folder "sandbox-selfcheck" of the state folder, creating a missing
  // state folder with mode 0700. Each run through the helper ends within 20 seconds. Never
  // throws.
  static Check selfCheck(const std::string& stateDirectory,
                         const std::optional<std::string>& helperPath, const Render& render);
  // The cached answer for the state folder, checking once on a miss, on the calling thread.
  static bool isAvailable(const std::string& stateDirectory,
                          const std::optional<std::string>& helperPath);
  // The same for the default state folder and the spawn helper where the launcher finds it.
  static bool isAvailable();
  // PIERWICK_STATE_DIR when set, else "Pierwick" in $XDG_DATA_HOME (when absolute) or in
  // ~/.local/share of the user's home folder.
  static std::string defaultStateDirectory();
  // The same, with a miss checked on `pool`.
  static asio::awaitable<bool> availability(std::string stateDirectory,
                                            std::optional<std::string> helperPath,
                                            BlockingPool& pool);
};

}  // namespace pierwick
