// WorktreeReconciler: decides, for every worktree copy of one project, what the engine does
// about it, from what git lists for the repository and what is on disk at the copy's folder:
// record its presence, follow it to the folder git moved it to, or drop it as gone. Nothing is
// relinked or dropped while git cannot be read, and a copy of another repository is left alone.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/git/worktree_folder_probe.h"
#include "core/git/worktree_info.h"
#include "core/git/worktree_presence.h"

namespace pierwick {

// One worktree copy as the engine registered it.
struct WorktreeChild {
  AppID id;
  std::string path;       // canonical
  std::string commonDir;  // as its worktree link records them
  std::string admin;      // may be empty
  bool operator==(const WorktreeChild&) const = default;
};

struct WorktreeAction {
  // Keep the copy and show it so.
  struct Presence {
    AppID id;
    WorktreePresence presence;
    bool operator==(const Presence&) const = default;
  };
  // The copy's worktree now lives at `to`.
  struct Relink {
    AppID id;
    std::string to;
    bool operator==(const Relink&) const = default;
  };
  // git no longer knows the worktree and its folder is absent.
  struct Gone {
    AppID id;
    bool operator==(const Gone&) const = default;
  };

  std::variant<Presence, Relink, Gone> value;
  bool operator==(const WorktreeAction&) const = default;
};

namespace WorktreeReconciler {

using FolderProbe = std::function<FolderProbeResult(std::string_view path)>;

// At most one action per child, in the children's order; each child's folder is probed once.
std::vector<WorktreeAction> reconcile(const std::vector<WorktreeChild>& children,
                                      const WorktreeListResult& listing, const FolderProbe& probe);

}  // namespace WorktreeReconciler
}  // namespace pierwick
