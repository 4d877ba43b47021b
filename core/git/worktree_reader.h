// WorktreeReader: every worktree of the repository that holds a folder, as git lists it, with
// canonical paths and each linked worktree's administrative folder confirmed by its own ".git"
// file; or one sentence saying why there is no listing. Its result is what the engine's worktree
// reconciliation decides from.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/git/git_runner.h"
#include "core/git/worktree_info.h"

namespace pierwick {

class WorktreeReader {
public:
  // Paths are resolved and ".git" files read on `pool`.
  WorktreeReader(GitRunner git, BlockingPool& pool) : git_(std::move(git)), pool_(&pool) {}

  // Never throws. Fails with "git isn't available", "couldn't find the repository's git
  // directory", "git worktree list exited with <code>" (or "a signal" for no code), "git
  // worktree list timed out" or "unexpected output from git worktree list".
  asio::awaitable<WorktreeListResult> list(std::string folder) const;

private:
  GitRunner git_;
  BlockingPool* pool_;  // the engine's; outlives every reader
};

}  // namespace pierwick
