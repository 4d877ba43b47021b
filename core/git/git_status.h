// GitStatus: the git state of one working copy as the engine and the app show it (branch,
// upstream relation, counts of changes, last commit, remote, default branch), with the commit
// record it embeds. Plain values with their JSON form; the library's project rows embed them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json_fwd.h"

namespace pierwick {

struct GitCommit {
  std::string sha;  // 40 or 64 lower-case hex digits
  std::string subject;
  std::string author;
  Date date;  // the committer date

  // The first 7 characters of `sha`, or all of it when shorter.
  std::string shortSHA() const;
  bool operator==(const GitCommit&) const = default;
};

struct GitStatus {
  // The current branch; while HEAD is detached, the first 7 characters of its commit.
  std::string branch;
  bool detached = false;
  std::optional<std::string> upstream;  // "origin/main"
  std::int64_t changed = 0;             // working-tree changes, plus unmerged entries
  std::int64_t staged = 0;
  std::int64_t untracked = 0;
  std::int64_t dirty = 0;  // every counted entry, ignored paths never
  std::optional<GitCommit> lastCommit;
  std::optional<std::string> remote;  // normalised host and path of "origin"
  // Set by the app's store when a later read timed out and this older status is still shown.
  bool stale = false;
  std::optional<std::int64_t> ahead;
  std::optional<std::int64_t> behind;
  bool upstreamGone = false;  // an upstream is configured but no longer exists
  std::optional<std::string> defaultBranch;

  // "gone", "↑3 ↓0", or nothing without an upstream relation to show.
  std::optional<std::string> upstreamText() const;
  bool operator==(const GitStatus&) const = default;
};

void to_json(json& value, const GitCommit& commit);
void from_json(const json& value, GitCommit& commit);
void to_json(json& value, const GitStatus& status);
void from_json(const json& value, GitStatus& status);

}  // namespace pierwick
