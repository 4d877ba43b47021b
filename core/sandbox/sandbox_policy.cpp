// The sandbox policy's file rules and the answer they give for one path.
#include "core/sandbox/sandbox_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>

#include "core/sandbox/protected_location.h"
#include "core/sandbox/sandbox_environment.h"

namespace pierwick {

namespace {

using Op = FileRule::Operation;

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FileRule::Matcher subpath(std::string path) { return FileRule::Subpath{std::move(path)}; }
FileRule::Matcher literal(std::string path) { return FileRule::Literal{std::move(path)}; }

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
  const std::string h = resolvedPath(home);
  const std::string s = resolvedPath(stateDirectory);
  const std::string a = resolvedPath(appFolder);
  const std::string p = resolvedPath(appData);
  const std::string mo = resolvedPath(models);
  const std::string r = resolvedPath(runtimes);
  const std::optional<std::string> b =
      socketBase ? std::optional(resolvedPath(*socketBase)) : std::nullopt;
  const std::vector<FolderGrant> effective = effectiveGrants();
  const bool mirrorsRule = phase == Phase::install && mirrorsFolder.has_value();

  std::vector<FileRule> rules;

  FileRule closed{false,
                  {Op::read, Op::write},
                  {},
                  "home folders, other drives, Pierwick's state, "
                  "Homebrew's var/"};
  for (const char* fixed : {"/home", "/root"}) {
    closed.matchers.push_back(subpath(fixed));
  }
  closed.matchers.push_back(subpath(h));
  for (const std::string& root : ProtectedLocation::volumeRoots()) {
    closed.matchers.push_back(subpath(root));
  }
  closed.matchers.push_back(subpath(s));
  closed.matchers.push_back(subpath("/home/linuxbrew/.linuxbrew/var"));
  closed.matchers.push_back(subpath("/usr/local/var"));
  rules.push_back(std::move(closed));

  rules.push_back(FileRule{
      false, {Op::write}, {subpath("/")}, "no writes anywhere except the places allowed below"});

  rules.push_back(
      FileRule{true,
               {Op::read, Op::write},
               {subpath("/tmp"), subpath("/var/tmp"), literal("/dev/null"), literal("/dev/zero"),
                literal("/dev/random"), literal("/dev/urandom"), literal("/dev/tty"),
                FileRule::Regex{"^/dev/pts/[0-9]+$"}, literal("/dev/ptmx"), subpath("/dev/fd")},
               "shared temporary folders, terminal devices"});

  FileRule readGrants{true, {Op::read}, {}, "folders the person let it open"};
  FileRule writeGrants{
      true, {Op::read, Op::write}, {}, "folders the person let it open and change"};
  for (const FolderGrant& grant : effective) {
    (grant.access == FolderGrant::Access::read ? readGrants : writeGrants)
        .matchers.push_back(subpath(grant.path));
  }
  if (!readGrants.matchers.empty()) {
    rules.push_back(std::move(readGrants));
  }
  if (!writeGrants.matchers.empty()) {
    rules.push_back(std::move(writeGrants));
  }

  FileRule protectedPlaces{false,
                           {Op::read, Op::write},
                           {},
                           "protected places, Pierwick's state and apps' socket folders stay "
                           "closed (grants, /tmp)"};
  for (const std::string& name : ProtectedLocation::protectedHomeNames()) {
    protectedPlaces.matchers.push_back(subpath(h + "/" + name));
  }
  protectedPlaces.matchers.push_back(subpath(s));
  if (b) {
    protectedPlaces.matchers.push_back(subpath(*b));
  }
  rules.push_back(std::move(protectedPlaces));

  std::vector<std::pair<std::string, FileRule::Matcher>> ownPlaces = {
      {a, subpath(a)}, {p, subpath(p)}, {mo, subpath(mo)}};
  if (const auto pattern = socketFolderPattern()) {
    ownPlaces.emplace_back(resolvedPath(*socketFolder), FileRule::Regex{*pattern});
  }

  std::vector<std::string> lookedAt;
  for (const auto& [path, matcher] : ownPlaces) {
    lookedAt.push_back(path);
  }
  lookedAt.push_back(r);
  for (const FolderGrant& grant : effective) {
    lookedAt.push_back(grant.path);
  }
  for (const std::string& folder : repositoryReadable) {
    lookedAt.push_back(resolvedPath(folder));
  }
  for (const std::string& folder : repositoryWritable) {
    lookedAt.push_back(resolvedPath(folder));
  }
  if (mirrorsRule) {
    lookedAt.push_back(resolvedPath(*mirrorsFolder));
  }
  std::set<std::string> lookups;
  for (const std::string& folder : ancestorFolders(lookedAt)) {
    lookups.insert(folder);
  }
  lookups.insert(h);
  for (const std::string& folder : ancestorFolders({h})) {
    lookups.insert(folder);
  }
  FileRule metadata{true,
                    {Op::metadata},
                    {},
                    "the folders above its own places can be looked at, not listed or read"};
  for (const std::string& folder : lookups) {
    metadata.matchers.push_back(literal(folder));
  }
  rules.push_back(std::move(metadata));

  FileRule listable{
      true, {Op::read}, {}, "the folders above its own folder can be listed, not what is in them"};
  for (const std::string& folder : ancestorFolders({a})) {
    if (folder == h || folder.starts_with(h + "/") ||
        (folder == "/home" && h.starts_with("/home/"))) {
      listable.matchers.push_back(literal(folder));
    }
  }
  rules.push_back(std::move(listable));

  rules.push_back(FileRule{true, {Op::read}, {subpath(r)}, "Pierwick's runtimes"});

  FileRule own{true, {Op::read, Op::write}, {}, "its own places"};
  for (auto& [path, matcher] : ownPlaces) {
    own.matchers.push_back(std::move(matcher));
  }
  rules.push_back(std::move(own));

  const auto canonicalList = [](const std::vector<std::string>& paths, bool asLiteral) {
    std::vector<FileRule::Matcher> list;
    for (const std::string& path : paths) {
      list.push_back(asLiteral ? literal(resolvedPath(path)) : subpath(resolvedPath(path)));
    }
    return list;
  };
  if (!readableFiles.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read},
                             canonicalList(readableFiles, true),
                             "files Pierwick hands it (the local domains' CA certificate), read "
                             "only"});
  }
  if (!repositoryReadable.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read},
                             canonicalList(repositoryReadable, false),
                             "a worktree's repository git folder"});
  }
  if (!repositoryWritable.empty()) {
    rules.push_back(FileRule{true,
                             {Op::read, Op::write},
                             canonicalList(repositoryWritable, false),
                             "the worktree's own git state"});
  }
  if (mirrorsRule) {
    rules.push_back(FileRule{true,
                             {Op::read},
                             {subpath(resolvedPath(*mirrorsFolder))},
                             "this app's update downloads, read only"});
  }
  if (phase == Phase::install) {
    rules.push_back(FileRule{true,
                             {Op::read, Op::write},
                             {subpath(resolvedPath(runtimes + "/cache"))},
                             "the shared package caches, while installing only"});
  }
  rules.push_back(FileRule{false,
                           {Op::read, Op::write},
                           {subpath(resolvedPath(runtimes + "/pierwick-cache"))},
                           "Pierwick's own tool caches"});
  return rules;
}

bool matches(const FileRule::Matcher& matcher, std::string_view path) {
  if (const auto* folder = std::get_if<FileRule::Subpath>(&matcher)) {
    return liesIn(path, folder->path);
  }
  if (const auto* exact = std::get_if<FileRule::Literal>(&matcher)) {
    return path == exact->path;
  }
  const auto& pattern = std::get<FileRule::Regex>(matcher).pattern;
  try {
    return std::regex_search(path.begin(), path.end(), std::regex(pattern));
  } catch (const std::regex_error&) {
    return false;
  }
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
