// The version managers (nvm, fnm, asdf, mise, pyenv, rbenv, chruby) and the tool versions they
// have installed, read from their install folders; the manager an executable's path belongs to;
// and a fingerprint over the installed versions and the shell's and managers' default-setting
// files, so that installing or switching a version makes a stored report stale. Reads the file
// system only and never fails: what cannot be read counts as absent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/environment/env_tool.h"
#include "core/environment/tool_version.h"

namespace pierwick {

enum class VersionManager { nvm, fnm, asdf, mise, pyenv, rbenv, chruby, homebrew, system };

std::string_view rawValue(VersionManager manager);
// "Homebrew"; the system's is "Linux".
std::string_view label(VersionManager manager);
// The manager whose install tree holds an executable's path, if any.
std::optional<VersionManager> owningManager(std::string_view path);

void to_json(json& value, const VersionManager& manager);
void from_json(const json& value, VersionManager& manager);

struct InstalledVersion {
  VersionManager manager = VersionManager::nvm;
  ToolVersion version;
  bool operator==(const InstalledVersion&) const = default;
};

void to_json(json& value, const InstalledVersion& installed);
void from_json(const json& value, InstalledVersion& installed);

struct InstalledVersions {
  std::string home;
  std::map<std::string, std::string> environment;  // where NVM_DIR and kin move the roots

  // Newest first; equal versions in manager order, then by folder name.
  std::vector<InstalledVersion> installed(EnvTool tool) const;
  // The managers whose install folder for the tool exists.
  std::vector<VersionManager> managers(EnvTool tool) const;
  // One line per installed version of each tool, then one per watched file with its
  // modification time; joined with line feeds.
  std::string fingerprint(const std::vector<EnvTool>& tools) const;
};

}  // namespace pierwick
