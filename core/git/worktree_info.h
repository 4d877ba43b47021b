// The git worktrees of a repository as the engine keeps them in step with its worktree copies:
// which repository and administrative folder a checkout belongs to (WorktreeIdentity), one
// worktree as git lists it (WorktreeInfo), and a whole listing or the sentence why there is none.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct WorktreeIdentity {
  std::string commonDir;  // canonical path of the common git folder (a main checkout's ".git")
  std::string admin;      // the folder's name inside "<commonDir>/worktrees"; empty for the main

  bool isMain() const { return admin.empty(); }
  bool operator==(const WorktreeIdentity&) const = default;
};

struct WorktreeInfo {
  std::string path;  // canonical once listed by WorktreeReader
  std::optional<std::string> head;
  std::optional<std::string> branch;    // without "refs/heads/"; absent when detached
  bool isMain = false;                  // the first worktree git lists
  std::optional<std::string> locked;    // the reason, possibly empty, when locked
  std::optional<std::string> prunable;  // the reason, possibly empty, when its folder is gone
  // "" for the main worktree; a linked one's administrative folder when its ".git" file leads
  // back to this repository; absent otherwise.
  std::optional<std::string> admin;

  bool operator==(const WorktreeInfo&) const = default;
};

// {"commonDir":...,"admin":...}
void to_json(json& value, const WorktreeIdentity& identity);
void from_json(const json& value, WorktreeIdentity& identity);
// "path", "head", "branch", "isMain", "locked", "prunable", "admin"; absent fields left out.
void to_json(json& value, const WorktreeInfo& info);
void from_json(const json& value, WorktreeInfo& info);

struct WorktreeListResult {
  struct Ok {
    std::string commonDir;
    std::vector<WorktreeInfo> worktrees;  // in git's order, never empty
    bool operator==(const Ok&) const = default;
  };
  struct Failed {
    std::string message;  // one sentence, shown or logged as it is
    bool operator==(const Failed&) const = default;
  };

  std::variant<Ok, Failed> value;
  bool operator==(const WorktreeListResult&) const = default;
};

}  // namespace pierwick
