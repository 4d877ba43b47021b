// The records of "registry.json": one RegisteredApp per registered project, where its
// configuration lives (ConfigLocation) and, for a git worktree copy, its WorktreeLink to the
// parent app. Snapshots publish the last two as they are. The file's lenient reading is
// decodeRegisteredApp; AppRegistry (core/engine/app_registry.h) keeps the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"

namespace pierwick {

// project: the configuration is in the project folder; managed: a copy kept in the state folder.
enum class ConfigLocation { project, managed };

std::string_view text(ConfigLocation location);

struct WorktreeLink {
  AppID parent;
  std::string commonDir;  // the git common folder shared with the parent
  std::string admin;      // the worktree's own administrative git folder
  std::int64_t slot = 0;  // its port slot
  std::string label;      // its domain label
  bool operator==(const WorktreeLink&) const = default;
};

struct RegisteredApp {
  AppID id;
  std::string projectPath;  // canonical, as the operations that add entries store it
  std::optional<ConfigLocation> configLocation;  // none: a folder added without a configuration
  bool autostart = false;
  bool archived = false;
  std::optional<WorktreeLink> worktree;

  bool isWorktree() const { return worktree.has_value(); }
  bool hasNoConfigLocation() const { return !configLocation; }
  bool operator==(const RegisteredApp&) const = default;
};

// Strict: only "project" and "managed".
void to_json(json& value, ConfigLocation location);
void from_json(const json& value, ConfigLocation& location);
// Strict: all five keys with their types.
void to_json(json& value, const WorktreeLink& link);
void from_json(const json& value, WorktreeLink& link);
// Writes absent optionals as missing keys.
void to_json(json& value, const RegisteredApp& app);

// One registry element, leniently: only a valid "id" and a text "projectPath" are required
// (nothing otherwise); another "configLocation" text reads as project, a flag that is not a Bool
// as false, and an incomplete "worktree" as none.
std::optional<RegisteredApp> decodeRegisteredApp(const json& element);

}  // namespace pierwick
