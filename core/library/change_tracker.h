// ChangeTracker: what changed in a project since its change baseline: new commits or rewritten
// history, a branch switch, lockfiles whose digest was added, removed or changed. Pure: the
// inputs are gathered elsewhere (git history queries, the lockfile hasher).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/git/history_relation.h"
#include "core/library/library_date.h"
#include "core/library/library_entry_parts.h"
#include "core/library/tracked_file.h"

namespace pierwick {

// What the project looks like now.
struct ChangeInputs {
  std::optional<std::string> head;
  std::optional<std::string> branch;
  HistoryRelation history;  // of `head` to the baseline's head
  std::vector<TrackedFile> tracked;
  std::map<std::string, std::string> hashes;  // lockfile path → digest, for those read
  bool operator==(const ChangeInputs&) const = default;
};

struct BranchChange {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const BranchChange&) const = default;
};

struct ProjectChanges {
  bool headChanged = false;
  std::optional<std::int64_t> newCommits;  // only with headChanged and a counted descent
  std::optional<BranchChange> branchChanged;
  bool historyRewritten = false;              // only with headChanged
  std::vector<TrackedFile> changedLockfiles;  // in ascending path order

  bool isEmpty() const { return !headChanged && !branchChanged && changedLockfiles.empty(); }
  bool operator==(const ProjectChanges&) const = default;
};

namespace ChangeTracker {

ProjectChanges changes(const ChangeBaseline& baseline, const ChangeInputs& inputs);

// The entry to report for `path` when its digest differs between the two, or nothing.
std::optional<TrackedFile> changedLockfile(const std::string& path, const ChangeBaseline& baseline,
                                           const ChangeInputs& inputs);

// A baseline of the project as `inputs` show it, taken at `capturedAt`.
ChangeBaseline baselineOf(const ChangeInputs& inputs, LibraryDate capturedAt);

}  // namespace ChangeTracker

void to_json(json& value, const BranchChange& change);
void from_json(const json& value, BranchChange& change);
void to_json(json& value, const ProjectChanges& changes);
void from_json(const json& value, ProjectChanges& changes);

}  // namespace pierwick
