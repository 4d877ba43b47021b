// WorktreePorcelain: reads the bytes of `git worktree list --porcelain -z`. NUL-separated
// pieces, each record closed by an empty piece; a listing cut short or out of shape is refused
// whole rather than half read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/git/worktree_info.h"

namespace pierwick::WorktreePorcelain {

// The listed worktrees with their paths as printed and `admin` absent; a bare repository's
// record is left out. Nothing for bytes that are not UTF-8, do not end in two NULs, start a
// record inside another, hold a piece outside any record or leave the last record open. Empty
// bytes give an empty list.
std::optional<std::vector<WorktreeInfo>> parse(std::string_view bytes);

}  // namespace pierwick::WorktreePorcelain
