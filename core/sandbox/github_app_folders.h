// GitHubAppFolders: the process-wide registry from an installed app's folder to the sandbox and
// environment under which every tool started inside that folder must run (git status and fetch
// included), and AppOrigin, whether an app came from GitHub.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/process/sandbox_spec.h"

namespace pierwick {

class GitHubAppFolders {
public:
  struct Entry {
    std::optional<SandboxSpec> spec;
    std::map<std::string, std::string> environment;  // empty without a spec
    bool operator==(const Entry&) const = default;
  };

  static GitHubAppFolders& shared();

  // The entry of the innermost registered folder that holds `path`, or nothing. The path is made
  // canonical before the lock is taken.
  std::optional<Entry> entryContaining(const std::string& path) const;
  // Stores `entry` under the canonical form of `appFolder`, replacing an earlier one.
  void set(const std::string& appFolder, Entry entry);
  void remove(const std::string& appFolder);

private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by canonical folder
};

enum class AppOrigin { github, local };

// The origin of `app`, decided by its parent's library entry when it is a worktree of another
// app. `hasGitHubSource` answers whether the library holds an entry with a source for an app.
AppOrigin appOriginOf(const AppID& app, const std::optional<AppID>& parent,
                      const std::function<bool(const AppID&)>& hasGitHubSource);

void to_json(json& value, const AppOrigin& origin);
// Only "github" and "local" decode; anything else throws DecodeError.
void from_json(const json& value, AppOrigin& origin);

}  // namespace pierwick
