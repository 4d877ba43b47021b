// ActionInputs: everything a command action would execute in its project, with the app-level
// environment, env file and shell it inherits folded in. Its fingerprint is what the user
// approves, so an approval holds exactly as long as none of this changes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/config/action_config.h"
#include "core/config/app_config.h"
#include "core/trust/fingerprint.h"
#include "core/trust/review_entry.h"

namespace pierwick {

struct ActionInputs {
  std::string run;
  std::string cwd;  // normalised, relative to the project folder
  ShellMode shell = ShellMode::interactiveLogin;
  std::map<std::string, std::string> env;  // the app's, with the action's laid over it
  std::vector<std::string> envFiles;       // the app's before the action's

  // `config` is the app's loaded configuration, when there is one; `defaultShell` the program's
  // setting, used when neither the action nor the configuration names a shell.
  static ActionInputs of(const ActionCommand& command, const AppConfig* config,
                         ShellMode defaultShell);
  // The names the action gets from the app's env without setting them itself.
  static std::set<std::string> inheritedEnvKeys(const ActionCommand& command,
                                                const AppConfig* config);

  ActionFingerprint fingerprint() const;
  // ("run", …), ("cwd", …), ("shell", …), ("env.<name>", …) by name, ("env_file[<i>]", …).
  std::vector<ReviewEntry> entries() const;
  bool operator==(const ActionInputs&) const = default;
};

// "././web/" → "web", "./" and "" → ".", "a//" → "a"; a lone "/" stays.
std::string normalizedWorkingFolder(std::string_view folder);

void to_json(json& value, const ActionInputs& inputs);
void from_json(const json& value, ActionInputs& inputs);

}  // namespace pierwick
