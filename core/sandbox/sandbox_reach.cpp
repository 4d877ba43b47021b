// The reach summary of a sandbox policy.
#include "core/sandbox/sandbox_reach.h"

#include <algorithm>

#include "core/sandbox/protected_location.h"

namespace pierwick {

std::string listPhrase(const std::vector<std::string>& items) {
  if (items.empty()) {
    return "";
  }
  std::string phrase = items.front();
  for (std::size_t index = 1; index < items.size(); ++index) {
    phrase += (index + 1 == items.size() ? " and " : ", ") + items[index];
  }
  return phrase;
}

namespace {

bool isOnDrive(const std::string& path) {
  return std::ranges::any_of(ProtectedLocation::volumeRoots(),
                             [&](const std::string& root) { return path.starts_with(root + "/"); });
}

}  // namespace

SandboxReach SandboxReach::describe(const std::optional<SandboxPolicy>& policy, bool runsDocker) {
  SandboxReach reach;
  reach.canUse = {"Its own folder in ~/Pierwick", "Its own data folder, kept by Pierwick",
                  "Pierwick's shared folder for AI models",
                  "The internet (Pierwick doesn't limit what it connects to)"};
  std::vector<std::string> standard = {"Documents", "Desktop", "Downloads",
                                       "Pictures",  "Movies",  "Music"};
  std::optional<std::string> home;
  std::vector<FolderGrant> grants;
  if (policy) {
    home = resolvedPath(policy->home);
    grants = policy->effectiveGrants();
  }
  bool listedDrive = false;
  for (const FolderGrant& grant : grants) {
    const std::string access = grant.access == FolderGrant::Access::readWrite
                                   ? "can open and change files"
                                   : "can open files";
    const std::size_t slash = grant.path.rfind('/');
    const std::string name = grant.path.substr(slash + 1);
    if (isOnDrive(grant.path)) {
      reach.canUse.push_back("The drive \u201c" + name + "\u201d (" + access + ")");
      listedDrive = true;
      continue;
    }
    reach.canUse.push_back("Your " + name + " folder (" + access + ")");
    const std::string parent = slash == 0 ? "/" : grant.path.substr(0, slash);
    if (home && parent == *home) {
      std::erase(standard, name);
    }
  }
  if (!standard.empty()) {
    reach.cantOpen.push_back("Your " + listPhrase(standard) +
                             (standard.size() == 1 ? " folder" : " folders"));
  }
  reach.cantOpen.emplace_back("Your Mail, Messages and browser data");
  reach.cantOpen.emplace_back("Your passwords, keyring and SSH keys");
  reach.cantOpen.emplace_back("Other apps in ~/Pierwick");
  reach.cantOpen.emplace_back(listedDrive ? "Other drives you haven't allowed" : "Other drives");
  reach.cantOpen.emplace_back("Your computer's settings, other apps and the clipboard");
  reach.exceptions.emplace_back(homebrewNote);
  if (runsDocker) {
    reach.exceptions.emplace_back(dockerNote);
  }
  return reach;
}

}  // namespace pierwick
