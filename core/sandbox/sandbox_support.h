// SandboxSupport: whether sandboxing really works here through the spawn helper, found out by
// trying: a throwaway app's profile is applied to /bin/cat, which must be refused a file outside
// the app's folder (with the kernel's own "Permission denied") and must read a file inside it.
// The answer is kept per state folder for the life of the process, whatever it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

class SandboxSupport {
public:
  enum class CheckResult { enforced, noHelper, launchFailed, notEnforced, brokeAllowed };
  using Render = std::function<std::string(const SandboxPolicy&)>;

  static constexpr const char* unavailableMessage =
      "Pierwick can't run apps from GitHub safely on this computer: its sandbox isn't working.";
  static constexpr const char* readableText = "pierwick-selfcheck\n";

  struct RunOutput {
    int status = 0;                     // the exit code, -1 when ended by a signal or killed
    std::optional<std::string> output;  // both streams; nothing when it could not start
  };

  // Runs the check in the folder "sandbox-selfcheck" of the state folder. Never throws.
  static CheckResult selfCheck(const std::string& stateDirectory,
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
  // Runs a program with no environment, standard input from /dev/null, both output streams
  // collected, for at most 20 seconds (then it is killed).
  static RunOutput runCapturing(const std::vector<std::string>& arguments);
};

}  // namespace pierwick
