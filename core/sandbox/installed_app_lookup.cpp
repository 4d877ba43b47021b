#include "core/sandbox/installed_app_lookup.h"

namespace pierwick {

InstalledAppLookup installedAppLookup(const GitHubAppFolders& folders) {
  return [&folders](const std::string& folder) -> std::optional<InstalledAppFolder> {
    std::optional<GitHubAppFolders::Entry> entry = folders.entryContaining(folder);
    if (!entry) {
      return std::nullopt;
    }
    return InstalledAppFolder{std::move(entry->spec), std::move(entry->environment)};
  };
}

}  // namespace pierwick
