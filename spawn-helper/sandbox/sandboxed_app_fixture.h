// SandboxedApp: a test app with a home folder, a state folder and things it must not reach, in a
// scratch folder an ordinary user can use too, started the way the engine starts an app: through
// ProcessLauncher, the real spawn helper and a profile rendered from the app's policy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/process/exit_status.h"
#include "core/process/process_launcher.h"
#include "core/testing/sandbox_test_dir.h"

namespace pierwick::test {

struct SandboxedRun {
  std::string output;  // both streams
  std::optional<ExitStatus> status;
};

class SandboxedApp {
public:
  SandboxedApp();

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }  // closed, but for its granted folder
  const std::string& state() const { return state_; }
  const std::string& folder() const { return folder_; }    // the app's own folder
  const std::string& granted() const { return granted_; }  // a folder of home it may change
  const std::string& secret() const { return secret_; }    // a closed file, mode 0600

  // The app's sandbox and the environment the engine gives its programs (PATH and its own
  // places).
  SandboxSpec sandbox() const;
  Environment environment() const;

  // Runs `argv` in the app's sandbox with `environment`, in `cwd` (the app's folder when empty),
  // on a pseudo-terminal when `terminal` is set.
  SandboxedRun run(const std::vector<std::string>& argv, const Environment& environment = {},
                   const std::string& cwd = "", bool terminal = false) const;
  // The same run through `sh -c script`.
  SandboxedRun shell(const std::string& script, const Environment& environment = {}) const;

private:
  SandboxTestDir scratch_;
  std::string root_;
  std::string home_;
  std::string state_;
  std::string folder_;
  std::string granted_;
  std::string secret_;
  std::string profile_;
  AppID app_;
};

// Whether the test runs as an ordinary user (root starts the suite again as one).
bool runsAsOrdinaryUser();

// Runs this test program again as the ordinary user 65534 with `filter`, when it runs as root and
// setpriv is there; true when that run passed. Skips (returns nothing) otherwise.
std::optional<bool> passesAsOrdinaryUser(const std::string& filter, std::string& output);

}  // namespace pierwick::test
