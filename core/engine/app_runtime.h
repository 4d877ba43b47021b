// AppRuntime: the engine's live record of one loaded app beside its registration, changed in
// place on the engine's strand and never written to disk; and the two values derived from it
// across the engine: the error of an app whose configuration is not in force, and the app's name
// for messages.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/pierwick_error.h"
#include "core/config/app_config.h"
#include "core/config/config_loader.h"
#include "core/config/config_watcher.h"
#include "core/detect/stack_chip.h"
#include "core/domains/port_warnings.h"
#include "core/git/worktree_presence.h"
#include "core/library/library_entry.h"
#include "core/model/registered_app.h"
#include "core/runner/service_snapshot.h"
#include "core/supervisor/supervisor.h"

namespace pierwick {

struct AppRuntime {
  RegisteredApp registered;             // updated after each successful registry write
  std::optional<LoadedConfig> active;   // the configuration in force
  std::optional<LoadedConfig> pending;  // a newer one waiting for review
  std::vector<ConfigIssue> issues;      // of the last load; empty while the folder is missing
  // Shared: an operation suspended on the supervisor keeps it alive if the app is removed.
  std::shared_ptr<Supervisor> supervisor;
  std::shared_ptr<ConfigWatcher> watcher;
  std::map<std::string, ServiceSnapshot> services;  // last published, by service name
  std::vector<std::string> serviceOrder;            // configuration order
  bool announced = false;                           // appAdded was published
  std::vector<StackChip> stack;
  std::optional<std::string> gitBranch;
  bool folderMissing = true;
  std::optional<std::string> lastConfigName;  // from the library entry: the name while missing
  std::optional<std::string> lastConfigDescription;
  std::optional<WorktreePresence> worktreePresence;
  std::vector<PortWarning> portWarnings;

  // invalidConfig with the first three issues ("file:line:column: message", joined by "; ") or
  // "the config could not be loaded", and details {"issues": the number of issues}.
  PierwickError configError() const;
};

// The library entry's display name, else the name of the configuration in force, else the last
// known name while the folder is missing, else the folder's last component.
std::string appDisplayName(const std::optional<LibraryEntry>& entry, const AppRuntime& runtime);

}  // namespace pierwick
