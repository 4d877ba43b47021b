// WorktreeGitDir: the git folder that a ".git" file names. Linked worktrees and submodules have
// such a file ("gitdir: <path>") where a repository has its ".git" folder.
#pragma once

#include <filesystem>
#include <optional>

namespace pierwick {

struct WorktreeGitDir {
  WorktreeGitDir() = delete;

  // The folder named by the first non-empty line of `gitFile`, which must begin with "gitdir:".
  // A relative path is taken against `baseFolder` (the folder holding the file) and standardised;
  // whether the folder exists is not tested. Nothing for an unreadable file, text that is not
  // UTF-8, another first line or an empty path. Reads the file: call it off any strand.
  static std::optional<std::filesystem::path> parse(const std::filesystem::path& gitFile,
                                                    const std::filesystem::path& baseFolder);
};

}  // namespace pierwick
