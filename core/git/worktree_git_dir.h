// WorktreeGitDir: what a folder's own git files say about it, without running git: whether it is
// a main checkout or a linked worktree, of which repository, under which administrative folder.
// Linked worktrees and submodules have a ".git" file ("gitdir: <path>") where a repository has
// its ".git" folder. Every problem (no entry, an unreadable file, odd content, files that point
// at another repository) reads as nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/git/worktree_info.h"

namespace pierwick {

struct WorktreeGitDir {
  WorktreeGitDir() = delete;

  // The folder named by the first non-empty line of `gitFile`, which must begin with "gitdir:".
  // A relative path is taken against `baseFolder` (the folder holding the file) and standardised;
  // whether the folder exists is not tested. Nothing for an unreadable file, text that is not
  // UTF-8, another first line or an empty path. Reads the file: call it off any strand.
  static std::optional<std::filesystem::path> parse(const std::filesystem::path& gitFile,
                                                    const std::filesystem::path& baseFolder);

  // The folder that the "commondir" file of the administrative folder `adminFolder` names, a
  // relative name taken against `adminFolder` and standardised. Reads the file.
  static std::optional<std::filesystem::path> readCommonDir(
      const std::filesystem::path& adminFolder);

  // The identity of the checkout at `folder`: a ".git" folder makes it a main checkout; a
  // ".git" file must lead to "<commonDir>/worktrees/<admin>" whose "commondir" leads back to
  // that same common folder. Reads a few small files: call it off any strand.
  static std::optional<WorktreeIdentity> read(std::string_view folder);
};

}  // namespace pierwick
