// GitBranch: whether a folder lies in a git repository, and which branch is current there, read
// from the repository's files alone. Running git for this on every refresh of every app would be
// slow, and would take git's index lock under the user's feet.
//
// The ref is not looked up: a branch without a commit yet is still reported by its name. None of
// these throws; every failure reads as false or nothing. They read files: call them off any strand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pierwick {

struct GitBranch {
  GitBranch() = delete;

  // True when the folder or one of its ancestors holds an entry named ".git", of any kind.
  // Symbolic links in the path are not resolved.
  static bool isInsideRepository(std::string_view folder);

  // The current branch of the working copy or linked worktree holding `folder` (another ref
  // whole, or seven digits of a detached commit), or nothing. The nearest ".git" decides: one that
  // names no usable git folder gives nothing, even inside an outer repository.
  static std::optional<std::string> current(std::string_view folder);

  // What `current` reports for the HEAD file at `headFile`: the branch after "ref: refs/heads/",
  // any other ref after "ref: ", the first 7 digits of a commit id of at least 7 hexadecimal
  // digits, or nothing.
  static std::optional<std::string> readHead(const std::filesystem::path& headFile);
};

}  // namespace pierwick
