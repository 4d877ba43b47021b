// The installed-app folder registry and app origins.
#include "core/sandbox/github_app_folders.h"

#include "core/base/json.h"
#include "core/sandbox/file_rule.h"
#include "core/sandbox/folder_grant.h"

namespace pierwick {

GitHubAppFolders& GitHubAppFolders::shared() {
  static auto* registry = new GitHubAppFolders();  // never released: used until the process ends
  return *registry;
}

std::optional<GitHubAppFolders::Entry> GitHubAppFolders::entryContaining(
    const std::string& path) const {
  const std::string canonical = resolvedPath(path);
  std::lock_guard lock(mutex_);
  const Entry* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [folder, entry] : entries_) {
    if (liesIn(canonical, folder) && (best == nullptr || folder.size() > bestLength)) {
      best = &entry;
      bestLength = folder.size();
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return *best;
}

void GitHubAppFolders::set(const std::string& appFolder, Entry entry) {
  const std::string key = resolvedPath(appFolder);
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(entry);
}

void GitHubAppFolders::remove(const std::string& appFolder) {
  const std::string key = resolvedPath(appFolder);
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

AppOrigin appOriginOf(const AppID& app, const std::optional<AppID>& parent,
                      const std::function<bool(const AppID&)>& hasGitHubSource) {
  return hasGitHubSource(parent.value_or(app)) ? AppOrigin::github : AppOrigin::local;
}

void to_json(json& value, const AppOrigin& origin) {
  value = origin == AppOrigin::github ? "github" : "local";
}

void from_json(const json& value, AppOrigin& origin) {
  const auto text = value.get<std::string>();
  if (text == "github") {
    origin = AppOrigin::github;
  } else if (text == "local") {
    origin = AppOrigin::local;
  } else {
    throw DecodeError("unknown app origin \"" + text + "\"");
  }
}

}  // namespace pierwick
