// Classifying refused paths and refusing grants of closed places.
#include "core/sandbox/protected_location.h"

#include <sys/stat.h>

#include <utility>

#include "core/base/json.h"
#include "core/sandbox/file_rule.h"
#include "core/sandbox/folder_grant.h"
#include "core/sandbox/sandbox_environment.h"

namespace pierwick {

namespace {

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The places in the home folder that every profile closes, and how a refusal names them. A
// browser's profile lives in one of three places: its own folder, its snap's folder or its
// flatpak's folder, and each is closed.
struct ProtectedHomeEntry {
  std::string_view name;  // relative to the home folder
  std::string_view phrase;
};

const std::vector<ProtectedHomeEntry>& protectedHomeEntries() {
  static const std::vector<ProtectedHomeEntry> entries = {
      {".ssh", "your SSH keys"},
      {".aws", "your AWS keys"},
      {".gnupg", "your GPG keys"},
      {".azure", "your cloud sign-in files"},
      {".kube", "your cloud sign-in files"},
      {".docker", "your cloud sign-in files"},
      {".config/gcloud", "your cloud sign-in files"},
      {".config/gh", "your cloud sign-in files"},
      {".netrc", "your cloud sign-in files"},
      {".npmrc", "your cloud sign-in files"},
      {".pypirc", "your cloud sign-in files"},
      {".git-credentials", "your cloud sign-in files"},
      {"Pierwick", "Pierwick's own files"},
      {".local/share/keyrings", "your keyring"},
      {".pki", "your certificate store"},
      {".password-store", "your passwords"},
      {".mozilla", "your Firefox data"},
      {"snap/firefox", "your Firefox data"},
      {".var/app/org.mozilla.firefox", "your Firefox data"},
      {".thunderbird", "your Thunderbird mail"},
      {".config/google-chrome", "your Chrome data"},
      {".var/app/com.google.Chrome", "your Chrome data"},
      {".config/chromium", "your Chromium data"},
      {"snap/chromium", "your Chromium data"},
      {".var/app/org.chromium.Chromium", "your Chromium data"},
      {".config/BraveSoftware", "your Brave data"},
      {"snap/brave", "your Brave data"},
      {".var/app/com.brave.Browser", "your Brave data"},
      {".config/microsoft-edge", "your Edge data"},
      {".var/app/com.microsoft.Edge", "your Edge data"},
      {".config/vivaldi", "your Vivaldi data"},
      {"snap/vivaldi", "your Vivaldi data"},
      {".var/app/com.vivaldi.Vivaldi", "your Vivaldi data"},
      {".config/opera", "your Opera data"},
      {"snap/opera", "your Opera data"},
      {".var/app/com.opera.Opera", "your Opera data"},
      {".local/share/Pierwick", "Pierwick's own files"},
  };
  return entries;
}

std::optional<std::string> volumeRootOf(const std::string& path) {
  for (const std::string& root : ProtectedLocation::volumeRoots()) {
    if (path.size() > root.size() + 1 && path.starts_with(root + "/")) {
      return root;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& ProtectedLocation::protectedHomeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const ProtectedHomeEntry& entry : protectedHomeEntries()) {
      all.emplace_back(entry.name);
    }
    return all;
  }();
  return names;
}

const std::set<std::string>& ProtectedLocation::userFolderNames() {
  static const std::set<std::string> names = {"Documents", "Desktop", "Downloads", "Pictures",
                                              "Movies",    "Music",   "Public"};
  return names;
}

const std::vector<std::string>& ProtectedLocation::volumeRoots() {
  static const std::vector<std::string> roots = {"/media", "/run/media", "/mnt"};
  return roots;
}

std::optional<std::string> ProtectedLocation::homeEntryPhrase(std::string_view relative) {
  for (const ProtectedHomeEntry& entry : protectedHomeEntries()) {
    // Whole components, as for absolute paths: ".sshkeys" is not in ".ssh".
    if (liesIn(relative, entry.name)) {
      return std::string(entry.phrase);
    }
  }
  return std::nullopt;
}

std::optional<ProtectedLocation> ProtectedLocation::classify(
    const std::string& path, const std::string& home, const std::string& stateDirectory,
    const std::string& appsFolder, const std::map<std::string, std::string>& otherApps) {
  const std::string refused = resolvedPath(path);
  const std::string homeFolder = resolvedPath(home);
  const auto blocked = [](std::string phrase) {
    return ProtectedLocation{Kind::blocked, std::move(phrase), std::nullopt};
  };

  if (liesIn(refused, resolvedPath(stateDirectory))) {
    return blocked("Pierwick's own files");
  }
  if (liesIn(refused, resolvedPath(appsFolder))) {
    for (const auto& [folder, name] : otherApps) {
      if (liesIn(refused, resolvedPath(folder))) {
        return blocked(name + "'s files");
      }
    }
    return blocked("Pierwick's own files");
  }
  if (const auto root = volumeRootOf(refused)) {
    const std::string rest = refused.substr(root->size() + 1);
    const std::string name = rest.substr(0, rest.find('/'));
    return ProtectedLocation{Kind::volume, name, *root + "/" + name};
  }
  if (refused == homeFolder) {
    return blocked("your home folder");
  }
  if (liesIn(refused, homeFolder)) {
    const std::string relative =
        homeFolder == "/" ? refused.substr(1) : refused.substr(homeFolder.size() + 1);
    if (auto phrase = homeEntryPhrase(relative)) {
      return blocked(std::move(*phrase));
    }
    const std::string first = relative.substr(0, relative.find('/'));
    const std::string root = (homeFolder == "/" ? "" : homeFolder) + "/" + first;
    if (relative.find('/') != std::string::npos || isFolder(root)) {
      if (userFolderNames().contains(first)) {
        return ProtectedLocation{Kind::userFolder, first, root};
      }
      return ProtectedLocation{Kind::otherFolder, "~/" + first, root};
    }
    return blocked("the files in your home folder");
  }
  // Homebrew's var/ lies under /home, so it is named before other accounts' files.
  if (liesIn(refused, "/home/linuxbrew/.linuxbrew/var") || liesIn(refused, "/usr/local/var")) {
    return blocked("other apps' databases");
  }
  if (refused.starts_with("/home/") || liesIn(refused, "/root")) {
    return blocked("another account's files");
  }
  if (liesIn(refused, resolvedPath(sandboxSocketBase()))) {
    return blocked("other apps' temporary files");
  }
  return std::nullopt;
}

std::optional<std::string> ProtectedLocation::grantRefusal(const std::string& folder,
                                                           const std::string& home) {
  const std::string granted = resolvedPath(folder);
  const std::string homeFolder = resolvedPath(home);
  if (granted == "/") {
    return "your whole computer";
  }
  for (const std::string& root : volumeRoots()) {
    if (granted == root) {
      return "all your drives";
    }
  }
  if (granted == "/home") {
    return "everyone's home folders";
  }
  if (granted == homeFolder || homeFolder.starts_with(granted + "/")) {
    return "your whole home folder";
  }
  if (liesIn(granted, homeFolder)) {
    return homeEntryPhrase(granted.substr(homeFolder.size() + 1));
  }
  return std::nullopt;
}

std::string_view kindName(ProtectedLocation::Kind kind) {
  switch (kind) {
    case ProtectedLocation::Kind::userFolder:
      return "userFolder";
    case ProtectedLocation::Kind::volume:
      return "volume";
    case ProtectedLocation::Kind::otherFolder:
      return "otherFolder";
    case ProtectedLocation::Kind::blocked:
      return "blocked";
  }
  return "blocked";
}

void to_json(json& value, const ProtectedLocation& location) {
  value = json{{"kind", std::string(kindName(location.kind))}, {"name", location.name}};
  putOptional(value, "grantRoot", location.grantRoot);
}

void from_json(const json& value, ProtectedLocation& location) {
  const auto kind = getRequired<std::string>(value, "kind");
  location.name = getRequired<std::string>(value, "name");
  location.kind = kind == "userFolder"    ? ProtectedLocation::Kind::userFolder
                  : kind == "volume"      ? ProtectedLocation::Kind::volume
                  : kind == "otherFolder" ? ProtectedLocation::Kind::otherFolder
                                          : ProtectedLocation::Kind::blocked;
  location.grantRoot = getOptional<std::string>(value, "grantRoot");
}

}  // namespace pierwick
