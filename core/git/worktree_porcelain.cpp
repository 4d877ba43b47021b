#include "core/git/worktree_porcelain.h"
#include "core/base/utf8.h"

#include <string>

#include "core/base/utf8.h"

namespace pierwick {
namespace {

// The rest of `piece` after `prefix`, when it begins with it.
std::optional<std::string> after(std::string_view piece, std::string_view prefix) {
  if (!piece.starts_with(prefix)) {
    return std::nullopt;
  }
  return std::string(piece.substr(prefix.size()));
}

void applyAttribute(std::string_view piece, WorktreeInfo& record, bool& bare) {
  if (piece == "bare") {
    bare = true;
  } else if (piece == "detached") {
    record.branch.reset();
  } else if (piece == "locked") {
    record.locked = "";
  } else if (piece == "prunable") {
    record.prunable = "";
  } else if (auto lockReason = after(piece, "locked ")) {
    record.locked = std::move(lockReason);
  } else if (auto pruneReason = after(piece, "prunable ")) {
    record.prunable = std::move(pruneReason);
  } else if (auto head = after(piece, "HEAD ")) {
    record.head = std::move(head);
  } else if (auto branch = after(piece, "branch ")) {
    constexpr std::string_view local = "refs/heads/";
    record.branch = branch->starts_with(local) ? branch->substr(local.size()) : *branch;
  }
}

}  // namespace

std::optional<std::vector<WorktreeInfo>> WorktreePorcelain::parse(std::string_view bytes) {
  if (!isValidUTF8(bytes)) {
    return std::nullopt;
  }
  if (!bytes.empty() && !bytes.ends_with(std::string_view("\0\0", 2))) {
    return std::nullopt;
  }
  std::vector<WorktreeInfo> worktrees;
  std::optional<WorktreeInfo> open;
  bool bare = false;
  bool anyStarted = false;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    const std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) {
      if (open && !bare) {
        worktrees.push_back(std::move(*open));
      }
      open.reset();
      bare = false;
    } else if (auto path = after(piece, "worktree ")) {
      if (open) {
        return std::nullopt;
      }
      open.emplace();
      open->path = std::move(*path);
      open->isMain = !anyStarted;
      anyStarted = true;
    } else if (!open) {
      return std::nullopt;
    } else {
      applyAttribute(piece, *open, bare);
    }
  }
  if (open) {
    return std::nullopt;
  }
  return worktrees;
}

}  // namespace pierwick
