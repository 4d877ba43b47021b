#include "core/model/app_snapshot.h"

#include <string_view>

#include "core/base/json.h"

namespace pierwick {

namespace {

// The three ways a member reads when it is missing, null or malformed:
// required: missing or malformed fails;
// defaulted: missing gives the default, malformed fails;
// forgiving: missing and malformed both give the default. These are the members later versions
// added, so an older or newer record costs at most their values.
template <class T>
void readDefaulted(const json& value, std::string_view key, T& member) {
  if (std::optional<T> read = getOptional<T>(value, key)) {
    member = std::move(*read);
  }
}

template <class T>
void readDefaulted(const json& value, std::string_view key, std::optional<T>& member) {
  member = getOptional<T>(value, key);
}

template <class T>
void readForgiving(const json& value, std::string_view key, T& member) {
  try {
    readDefaulted(value, key, member);
  } catch (const std::exception&) {
    member = T{};
  }
}

template <class T>
void readRequired(const json& value, std::string_view key, T& member) {
  if (std::optional<T> read = getOptional<T>(value, key)) {
    member = std::move(*read);
    return;
  }
  throw DecodeError("missing key \"" + std::string(key) + "\"");
}

}  // namespace

void to_json(json& value, const AppSnapshot& snapshot) {
  value = json{{"id", snapshot.id},
               {"name", snapshot.name},
               {"projectPath", snapshot.projectPath},
               {"trust", snapshot.trust},
               {"configIssues", snapshot.configIssues},
               {"services", snapshot.services},
               {"needsAttention", snapshot.needsAttention},
               {"serviceInfo", snapshot.serviceInfo},
               {"stack", snapshot.stack},
               {"autostart", snapshot.autostart},
               {"archived", snapshot.archived},
               {"folderMissing", snapshot.folderMissing},
               {"actions", snapshot.actions},
               {"actionIssues", snapshot.actionIssues},
               {"actionRuns", snapshot.actionRuns},
               {"portWarnings", snapshot.portWarnings},
               {"orphanedWorktree", snapshot.orphanedWorktree}};
  putOptional(value, "description", snapshot.description);
  putOptional(value, "configLocation", snapshot.configLocation);
  putOptional(value, "pendingDiff", snapshot.pendingDiff);
  putOptional(value, "gitBranch", snapshot.gitBranch);
  putOptional(value, "domains", snapshot.domains);
  putOptional(value, "worktree", snapshot.worktree);
  putOptional(value, "worktreeOffset", snapshot.worktreeOffset);
  putOptional(value, "worktreePresence", snapshot.worktreePresence);
  putOptional(value, "worktreeBlocker", snapshot.worktreeBlocker);
  putOptional(value, "trustInheritedFrom", snapshot.trustInheritedFrom);
}

// In declaration order: the first failure ends the decoding.
void from_json(const json& value, AppSnapshot& snapshot) {
  if (!value.is_object()) {
    throw DecodeError("an app snapshot is an object");
  }
  AppSnapshot read;
  readRequired(value, "id", read.id);
  readRequired(value, "name", read.name);
  readDefaulted(value, "description", read.description);
  readRequired(value, "projectPath", read.projectPath);
  readDefaulted(value, "configLocation", read.configLocation);
  readRequired(value, "trust", read.trust);
  readRequired(value, "configIssues", read.configIssues);
  readDefaulted(value, "pendingDiff", read.pendingDiff);
  readRequired(value, "services", read.services);
  readRequired(value, "needsAttention", read.needsAttention);
  readRequired(value, "serviceInfo", read.serviceInfo);
  readDefaulted(value, "stack", read.stack);
  readDefaulted(value, "gitBranch", read.gitBranch);
  readDefaulted(value, "domains", read.domains);
  readDefaulted(value, "autostart", read.autostart);
  readDefaulted(value, "archived", read.archived);
  readDefaulted(value, "folderMissing", read.folderMissing);
  readForgiving(value, "actions", read.actions);
  readForgiving(value, "actionIssues", read.actionIssues);
  readForgiving(value, "actionRuns", read.actionRuns);
  readForgiving(value, "worktree", read.worktree);
  readForgiving(value, "worktreeOffset", read.worktreeOffset);
  readForgiving(value, "worktreePresence", read.worktreePresence);
  readForgiving(value, "worktreeBlocker", read.worktreeBlocker);
  readForgiving(value, "portWarnings", read.portWarnings);
  readForgiving(value, "orphanedWorktree", read.orphanedWorktree);
  readForgiving(value, "trustInheritedFrom", read.trustInheritedFrom);
  snapshot = std::move(read);
}

}  // namespace pierwick
