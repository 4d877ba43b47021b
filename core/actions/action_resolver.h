// ActionResolver: what one listed action means right now: a command ready to run (its approval
// inputs, their fingerprint and its time limit), or a web address or project file ready to open,
// or why it cannot be used, worded for the user. Pure functions over a snapshot of the app; the
// only outside reads are checks of the paths they resolve, so an answer can change a moment later.
//
// Open targets may come from a downloaded project and are opened by the desktop's opener, which
// can launch programs: a file is opened only when it is a plain, non-executable document inside
// the project, and nothing is ever handed to a shell.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/actions/action_catalog.h"
#include "core/base/pierwick_error.h"
#include "core/config/app_config.h"
#include "core/trust/action_inputs.h"

namespace pierwick {

struct PlaceholderContext {
  std::optional<std::string> appURL;
  std::map<std::string, std::string> serviceURLs;
  std::map<std::string, int> servicePorts;
  bool operator==(const PlaceholderContext&) const = default;
};

// The little of an app's entry in the route plan that placeholders use: its app route's public
// URL and the public URL of the first service route of each service name.
struct AppRouteURLs {
  std::optional<std::string> appURL;
  std::map<std::string, std::string> serviceURLs;
  bool operator==(const AppRouteURLs&) const = default;
};

struct ActionContext {
  std::string projectPath;
  bool archived = false;
  bool folderMissing = false;
  std::optional<AppConfig> config;
  ShellMode defaultShell = ShellMode::interactiveLogin;
  PlaceholderContext placeholders;
};

struct ActionUnavailable {
  PierwickError::Code code = PierwickError::Code::actionUnavailable;
  std::string message;

  const std::string& description() const { return message; }
  PierwickError error() const { return PierwickError(code, message); }
  bool operator==(const ActionUnavailable&) const = default;
};

struct OpenURL {
  std::string url;  // http or https, with a host
  bool operator==(const OpenURL&) const = default;
};
struct OpenFile {
  std::filesystem::path path;  // real path of a plain file inside the project folder
  bool operator==(const OpenFile&) const = default;
};
using OpenTarget = std::variant<OpenURL, OpenFile>;

struct ResolvedCommand {
  ActionInputs inputs;
  ActionFingerprint fingerprint;
  std::optional<Duration> timeout;
  bool operator==(const ResolvedCommand&) const = default;
};
using ResolvedAction = std::variant<ResolvedCommand, OpenTarget>;

namespace ActionResolver {

// Lower-case extensions of files an open action never opens: scripts, installers, launchers.
const std::set<std::string>& codeExtensions();

std::variant<ResolvedAction, ActionUnavailable> resolve(const QuickAction& action,
                                                        const ActionContext& context);

// Replaces {url}, {url:<service>} and {port:<service>}; the first placeholder without a value
// decides the failure.
std::variant<std::string, ActionUnavailable> expandPlaceholders(
    std::string_view target, const PlaceholderContext& placeholders);

// Without a configuration the app's URL is the first library link's (`linkURLs`, in the user's
// order) and the route plan is not consulted.
PlaceholderContext placeholderContext(const AppConfig* config, const AppRouteURLs* routes,
                                      const std::vector<std::string>& linkURLs);

// True unless `path` is an existing non-folder whose extension is no code extension and which
// the current user cannot execute.
bool couldRunCode(const std::filesystem::path& path);

}  // namespace ActionResolver

}  // namespace pierwick
