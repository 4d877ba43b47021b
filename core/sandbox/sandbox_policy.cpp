// The sandbox policy's file rules and the answer they give for one path.
#include "core/sandbox/sandbox_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/sandbox/protected_location.h"
#include "core/sandbox/sandbox_environment.h"

namespace pierwick {

namespace {

using Op = FileRule::Operation;

// The policy's folders in the canonical form every rule carries.
struct CanonicalPlaces {
  std::string home;
  std::string state;
  std::string app;
  std::string appData;
  std::string models;
  std::string runtimes;
  std::optional<std::string> socketBase;
};

// A place of the app's own and the matcher that reopens it.
struct OwnPlace {
  std::string path;
  FileRule::Matcher matcher;
};

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FileRule::Matcher subpath(std::string path) { return FileRule::Subpath{std::move(path)}; }
FileRule::Matcher literal(std::string path) { return FileRule::Literal{std::move(path)}; }

// One matcher of kind `Kind` (Subpath or Literal) for each path, made canonical.
template <typename Kind>
std::vector<FileRule::Matcher> canonicalMatchers(const std::vector<std::string>& paths) {
  std::vector<FileRule::Matcher> matchers;
  for (const std::string& path : paths) {
    matchers.push_back(Kind{resolvedPath(path)});
  }
  return matchers;
}

CanonicalPlaces canonicalPlaces(const SandboxPolicy& policy) {
  return CanonicalPlaces{
      resolvedPath(policy.home),
      resolvedPath(policy.stateDirectory),
      resolvedPath(policy.appFolder),
      resolvedPath(policy.appData),
      resolvedPath(policy.models),
      resolvedPath(policy.runtimes),
      policy.socketBase ? std::optional(resolvedPath(*policy.socketBase)) : std::nullopt};
}

// The canonical mirrors folder, which only the install phase reads.
std::optional<std::string> installMirrors(const SandboxPolicy& policy) {
  if (policy.phase != SandboxPolicy::Phase::install || !policy.mirrorsFolder) {
    return std::nullopt;
  }
  return resolvedPath(*policy.mirrorsFolder);
}

// The terminal devices of other sessions are numbered: compiled once for every policy.
const FileRule::Regex& terminalDevices() {
  static const FileRule::Regex pattern("^/dev/pts/[0-9]+$");
  return pattern;
}

FileRule closedPlacesRule(const CanonicalPlaces& places) {
  FileRule rule{false,
                {Op::read, Op::write},
                {subpath("/home"), subpath("/root"), subpath(places.home)},
                "home folders, other drives, Pierwick's state, Homebrew's var/"};
  for (const std::string& root : ProtectedLocation::volumeRoots()) {
    rule.matchers.push_back(subpath(root));
  }
  rule.matchers.push_back(subpath(places.state));
  rule.matchers.push_back(subpath("/home/linuxbrew/.linuxbrew/var"));
  rule.matchers.push_back(subpath("/usr/local/var"));
  return rule;
}

FileRule noWritesRule() {
  return FileRule{
      false, {Op::write}, {subpath("/")}, "no writes anywhere except the places allowed below"};
}

FileRule sharedPlacesRule() {
  return FileRule{true,
                  {Op::read, Op::write},
                  {subpath("/tmp"), subpath("/var/tmp"), literal("/dev/null"), literal("/dev/zero"),
                   literal("/dev/random"), literal("/dev/urandom"), literal("/dev/tty"),
                   terminalDevices(), literal("/dev/ptmx"), subpath("/dev/fd")},
                  "shared temporary folders, terminal devices"};
}

// The read grants' rule, then the read-and-write grants' rule, each only when it has a folder.
void appendGrantRules(std::vector<FileRule>& rules, const std::vector<FolderGrant>& grants) {
  FileRule readGrants{true, {Op::read}, {}, "folders the person let it open"};
  FileRule writeGrants{
      true, {Op::read, Op::write}, {}, "folders the person let it open and change"};
  for (const FolderGrant& grant : grants) {
    FileRule& rule = grant.access == FolderGrant::Access::read ? readGrants : writeGrants;
    rule.matchers.push_back(subpath(grant.path));
  }
  for (FileRule* rule : {&readGrants, &writeGrants}) {
    if (!rule->matchers.empty()) {
      rules.push_back(std::move(*rule));
    }
  }
}

// After the grants, so that no grant reopens these.
FileRule protectedPlacesRule(const CanonicalPlaces& places) {
  FileRule rule{false,
                {Op::read, Op::write},
                {},
                "protected places, Pierwick's state and apps' socket folders stay closed (grants, "
                "/tmp)"};
  for (const std::string& name : ProtectedLocation::protectedHomeNames()) {
    rule.matchers.push_back(subpath(places.home + "/" + name));
  }
  rule.matchers.push_back(subpath(places.state));
  if (places.socketBase) {
    rule.matchers.push_back(subpath(*places.socketBase));
  }
  return rule;
}

std::vector<OwnPlace> ownPlaces(const SandboxPolicy& policy, const CanonicalPlaces& places) {
  std::vector<OwnPlace> own = {{places.app, subpath(places.app)},
                               {places.appData, subpath(places.appData)},
                               {places.models, subpath(places.models)}};
  if (const auto pattern = policy.socketFolderPattern()) {
    own.push_back({resolvedPath(*policy.socketFolder), FileRule::Regex(*pattern)});
  }
  return own;
}

// Every folder above the places the app may reach, and the home folder with the folders above
// it: the app may look these up on its way, though not list or read them.
FileRule lookUpRule(const SandboxPolicy& policy, const CanonicalPlaces& places,
                    const std::vector<OwnPlace>& own, const std::vector<FolderGrant>& grants) {
  std::vector<std::string> reached;
  for (const OwnPlace& place : own) {
    reached.push_back(place.path);
  }
  reached.push_back(places.runtimes);
  for (const FolderGrant& grant : grants) {
    reached.push_back(grant.path);
  }
  for (const std::string& folder : policy.repositoryReadable) {
    reached.push_back(resolvedPath(folder));
  }
  for (const std::string& folder : policy.repositoryWritable) {
    reached.push_back(resolvedPath(folder));
  }
  if (const auto mirrors = installMirrors(policy)) {
    reached.push_back(*mirrors);
  }
  std::set<std::string> folders;
  for (const std::string& folder : ancestorFolders(reached)) {
    folders.insert(folder);
  }
  folders.insert(places.home);
  for (const std::string& folder : ancestorFolders({places.home})) {
    folders.insert(folder);
  }
  FileRule rule{true,
                {Op::metadata},
                {},
                "the folders above its own places can be looked at, not listed or read"};
  for (const std::string& folder : folders) {
    rule.matchers.push_back(literal(folder));
  }
  return rule;
}

// Only the ancestors inside the home folder (and /home above it): listing a folder elsewhere
// shows nothing the app's own folder needs.
FileRule listableRule(const CanonicalPlaces& places) {
  FileRule rule{
      true, {Op::read}, {}, "the folders above its own folder can be listed, not what is in them"};
  const bool homeUnderHome = places.home.starts_with("/home/");
  for (const std::string& folder : ancestorFolders({places.app})) {
    const bool inHome = folder == places.home || folder.starts_with(places.home + "/");
    if (inHome || (folder == "/home" && homeUnderHome)) {
      rule.matchers.push_back(literal(folder));
    }
  }
  return rule;
}

FileRule ownPlacesRule(std::vector<OwnPlace> own) {
  FileRule rule{true, {Op::read, Op::write}, {}, "its own places"};
  for (OwnPlace& place : own) {
    rule.matchers.push_back(std::move(place.matcher));
  }
  return rule;
}

// The files and folders the engine hands this run: the CA certificate and a worktree's git
// folders, each rule only when it has something.
void appendHandedRules(std::vector<FileRule>& rules, const SandboxPolicy& policy) {
  if (!policy.readableFiles.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read},
                             canonicalMatchers<FileRule::Literal>(policy.readableFiles),
                             "files Pierwick hands it (the local domains' CA certificate), read "
                             "only"});
  }
  if (!policy.repositoryReadable.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read},
                             canonicalMatchers<FileRule::Subpath>(policy.repositoryReadable),
                             "a worktree's repository git folder"});
  }
  if (!policy.repositoryWritable.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read, Op::write},
                             canonicalMatchers<FileRule::Subpath>(policy.repositoryWritable),
                             "the worktree's own git state"});
  }
}

void appendInstallRules(std::vector<FileRule>& rules, const SandboxPolicy& policy) {
  if (policy.phase != SandboxPolicy::Phase::install) {
    return;
  }
  if (const auto mirrors = installMirrors(policy)) {
    rules.push_back(
        FileRule{true, {Op::read}, {subpath(*mirrors)}, "this app's update downloads, read only"});
  }
  rules.push_back(FileRule{true,
                           {Op::read, Op::write},
                           {subpath(resolvedPath(policy.runtimes + "/cache"))},
                           "the shared package caches, while installing only"});
}

// Last, so that nothing before it reopens the caches of Pierwick's own tools.
FileRule toolCachesRule(const SandboxPolicy& policy) {
  return FileRule{false,
                  {Op::read, Op::write},
                  {subpath(resolvedPath(policy.runtimes + "/pierwick-cache"))},
                  "Pierwick's own tool caches"};
}

}  // namespace

std::string_view phaseName(SandboxPolicy::Phase phase) {
  switch (phase) {
    case SandboxPolicy::Phase::install:
      return "install";
    case SandboxPolicy::Phase::run:
      return "run";
  }
  return "run";
}

SandboxPolicy SandboxPolicy::make(const AppID& app, Phase phase, const std::string& appFolder,
                                  const std::string& stateDirectory,
                                  std::vector<FolderGrant> grants, const std::string& home,
                                  const std::string& socketBase) {
  SandboxPolicy policy;
  policy.phase = phase;
  policy.home = home;
  policy.appFolder = appFolder;
  policy.appData = SandboxEnvironment::appDataPath(app, stateDirectory);
  policy.runtimes = stateDirectory + "/Runtimes";
  policy.models = SandboxEnvironment::modelsPath(stateDirectory);
  policy.stateDirectory = stateDirectory;
  policy.grants = std::move(grants);
  policy.socketBase = socketBase;
  policy.socketFolder = SandboxEnvironment::socketDirectory(app, socketBase);
  return policy;
}

std::vector<FolderGrant> SandboxPolicy::effectiveGrants() const {
  std::vector<FolderGrant> kept;
  for (const FolderGrant& grant : grants) {
    const std::string path = resolvedPath(grant.path);
    if (!isFolder(path) || ProtectedLocation::grantRefusal(path, home)) {
      continue;
    }
    kept.push_back(FolderGrant{path, grant.access, grant.grantedAt});
  }
  std::stable_sort(kept.begin(), kept.end(), grantOrder);
  return kept;
}

std::optional<std::string> SandboxPolicy::socketFolderPattern() const {
  if (!socketBase || !socketFolder) {
    return std::nullopt;
  }
  const std::string_view folder = *socketFolder;
  std::string_view name = folder.substr(folder.rfind('/') + 1);
  name = name.substr(0, name.find('-'));
  std::string prefix = resolvedPath(*socketBase);
  prefix += '/';
  prefix += name;
  prefix += '-';
  std::string pattern = "^";
  pattern += regexEscaped(prefix);
  pattern += "[^/]+(/.*)?$";
  return pattern;
}

std::vector<FileRule> SandboxPolicy::rules() const {
  const CanonicalPlaces places = canonicalPlaces(*this);
  const std::vector<FolderGrant> opened = effectiveGrants();
  std::vector<OwnPlace> own = ownPlaces(*this, places);

  std::vector<FileRule> rules = {closedPlacesRule(places), noWritesRule(), sharedPlacesRule()};
  appendGrantRules(rules, opened);
  rules.push_back(protectedPlacesRule(places));
  rules.push_back(lookUpRule(*this, places, own, opened));
  rules.push_back(listableRule(places));
  rules.push_back(FileRule{true, {Op::read}, {subpath(places.runtimes)}, "Pierwick's runtimes"});
  rules.push_back(ownPlacesRule(std::move(own)));
  appendHandedRules(rules, *this);
  appendInstallRules(rules, *this);
  rules.push_back(toolCachesRule(*this));
  return rules;
}

bool matches(const FileRule::Matcher& matcher, std::string_view path) {
  if (const auto* folder = std::get_if<FileRule::Subpath>(&matcher)) {
    return liesIn(path, folder->path);
  }
  if (const auto* exact = std::get_if<FileRule::Literal>(&matcher)) {
    return path == exact->path;
  }
  return std::get<FileRule::Regex>(matcher).matches(path);
}

bool rulesAllow(const std::vector<FileRule>& rules, std::string_view path, Op operation) {
  bool answer = true;
  for (const FileRule& rule : rules) {
    if (!rule.operations.contains(operation)) {
      continue;
    }
    for (const FileRule::Matcher& matcher : rule.matchers) {
      if (matches(matcher, path)) {
        answer = rule.allow;
        break;
      }
    }
  }
  return answer;
}

bool SandboxPolicy::allows(std::string_view path, Access access) const {
  return rulesAllow(rules(), resolvedPath(path), access == Access::read ? Op::read : Op::write);
}

}  // namespace pierwick
