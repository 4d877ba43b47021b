// SandboxPolicy: for one app and one phase, which parts of the file system its processes may
// read, write or only look at. It turns itself into an ordered list of FileRule values: allow
// everything, close with deny rules, reopen with allow rules; the last rule that matches a path
// decides for the operations it names, in the rendered profile (sandbox_profile.h), in the spawn
// helper's enforcement and in `allows`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/identifiers.h"
#include "core/sandbox/file_rule.h"
#include "core/sandbox/folder_grant.h"

namespace pierwick {

struct SandboxPolicy {
  enum class Phase { install, run };
  enum class Access { read, write };

  Phase phase = Phase::run;
  std::string home;  // the user's real home folder
  std::string appFolder;
  std::string appData;
  std::string runtimes;
  std::string models;
  std::string stateDirectory;
  std::vector<FolderGrant> grants;
  std::vector<std::string> repositoryReadable;
  std::vector<std::string> repositoryWritable;
  std::optional<std::string> socketBase;
  std::optional<std::string> socketFolder;
  std::vector<std::string> readableFiles;
  std::optional<std::string> mirrorsFolder;

  bool operator==(const SandboxPolicy&) const = default;

  // The policy of `app` in `phase`: its data folder, the runtimes and models folders from the
  // state folder, and its socket folder under `socketBase`; the worktree, CA-file and mirror
  // fields start empty.
  static SandboxPolicy make(const AppID& app, Phase phase, const std::string& appFolder,
                            const std::string& stateDirectory, std::vector<FolderGrant> grants,
                            const std::string& home, const std::string& socketBase);

  // The file rules, in order. Reads the file system (canonical paths, folder tests).
  std::vector<FileRule> rules() const;
  // The grants the policy really opens: existing folders no protected-place rule refuses, in
  // canonical form, in the grant order.
  std::vector<FolderGrant> effectiveGrants() const;
  // Whether the rules let `path` be read or written. Rules naming only metadata never decide.
  bool allows(std::string_view path, Access access) const;
  // The pattern of this app's socket folders under the socket base, or nothing without both.
  std::optional<std::string> socketFolderPattern() const;
};

// "install" or "run": the word in the names of profile files.
std::string_view phaseName(SandboxPolicy::Phase phase);

// Whether `matcher` matches the canonical `path`, as the profile means it.
bool matches(const FileRule::Matcher& matcher, std::string_view path);

// The answer of a rule list for a canonical path: starts true, the last counting match wins.
bool rulesAllow(const std::vector<FileRule>& rules, std::string_view path,
                FileRule::Operation operation);

}  // namespace pierwick
