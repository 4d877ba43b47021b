#include "core/git/worktree_reconciler.h"

#include <optional>

namespace pierwick {
namespace {

const WorktreeInfo* findByPath(const std::vector<WorktreeInfo>& worktrees,
                               const std::string& path) {
  for (const WorktreeInfo& worktree : worktrees) {
    if (worktree.path == path) {
      return &worktree;
    }
  }
  return nullptr;
}

// Where git now keeps the child's worktree: same administrative folder, another path.
const WorktreeInfo* findMoved(const std::vector<WorktreeInfo>& worktrees,
                              const WorktreeChild& child) {
  if (child.admin.empty()) {
    return nullptr;
  }
  for (const WorktreeInfo& worktree : worktrees) {
    if (worktree.admin == child.admin && worktree.path != child.path && !worktree.prunable) {
      return &worktree;
    }
  }
  return nullptr;
}

std::optional<WorktreePresence> presenceFromProbe(const FolderProbeResult& probed) {
  if (const auto* unavailable = std::get_if<FolderProbeResult::Unavailable>(&probed.value)) {
    return WorktreePresence::unavailable(unavailable->reason);
  }
  if (std::holds_alternative<FolderProbeResult::Exists>(probed.value)) {
    return WorktreePresence::present();
  }
  return std::nullopt;
}

std::optional<WorktreeAction> decide(const WorktreeChild& child,
                                     const WorktreeListResult::Ok& listing,
                                     const FolderProbeResult& probed) {
  const auto presence = [&child](WorktreePresence value) {
    return WorktreeAction{WorktreeAction::Presence{child.id, std::move(value)}};
  };
  if (child.commonDir != listing.commonDir) {
    return std::nullopt;
  }
  const bool exists = std::holds_alternative<FolderProbeResult::Exists>(probed.value);
  const bool absent = std::holds_alternative<FolderProbeResult::Absent>(probed.value);
  const WorktreeInfo* listed = findByPath(listing.worktrees, child.path);
  if (listed != nullptr && !listed->prunable) {
    if (exists) {
      return presence(WorktreePresence::present());
    }
    if (listed->locked) {
      return presence(WorktreePresence::unavailable(
          listed->locked->empty() ? "locked" : "locked: " + *listed->locked));
    }
    return presence(absent ? WorktreePresence::missing() : *presenceFromProbe(probed));
  }
  if (exists) {
    const bool hasReason = listed != nullptr && !listed->prunable->empty();
    return presence(WorktreePresence::broken(hasReason ? *listed->prunable
                                                       : "git no longer lists this worktree"));
  }
  if (const WorktreeInfo* moved = findMoved(listing.worktrees, child)) {
    return WorktreeAction{WorktreeAction::Relink{child.id, moved->path}};
  }
  if (absent) {
    return WorktreeAction{WorktreeAction::Gone{child.id}};
  }
  return presence(*presenceFromProbe(probed));
}

}  // namespace

std::vector<WorktreeAction> WorktreeReconciler::reconcile(
    const std::vector<WorktreeChild>& children, const WorktreeListResult& listing,
    const FolderProbe& probe) {
  std::vector<WorktreeAction> actions;
  for (const WorktreeChild& child : children) {
    const FolderProbeResult probed = probe(child.path);
    const auto* ok = std::get_if<WorktreeListResult::Ok>(&listing.value);
    if (ok == nullptr) {
      // git cannot be read: the folder alone decides, and nothing is relinked or dropped.
      actions.push_back(WorktreeAction{WorktreeAction::Presence{
          child.id, presenceFromProbe(probed).value_or(WorktreePresence::missing())}});
    } else if (std::optional<WorktreeAction> action = decide(child, *ok, probed)) {
      actions.push_back(std::move(*action));
    }
  }
  return actions;
}

}  // namespace pierwick
