#include "core/git/worktree_reader.h"

#include <fmt/format.h>

#include "core/git/git_text.h"
#include "core/git/worktree_git_dir.h"
#include "core/git/worktree_porcelain.h"
#include "core/platform/process_table.h"
#include "core/state/canonical_path.h"

namespace pierwick {
namespace {

WorktreeListResult failure(std::string message) {
  return {WorktreeListResult::Failed{std::move(message)}};
}

std::string listingFailure(const ToolRunOutcome& outcome) {
  if (const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value)) {
    return "git worktree list exited with " +
           (failed->code ? std::to_string(*failed->code) : std::string("a signal"));
  }
  return "git worktree list timed out";
}

// Canonical paths, and the administrative folder of each linked worktree whose ".git" file
// leads back to this repository. Touches the file system, so it runs on the blocking pool.
struct ConfirmListing {
  std::string commonDir;  // as git printed it
  std::vector<WorktreeInfo> worktrees;

  WorktreeListResult::Ok operator()() {
    commonDir = canonicalPath(commonDir);
    for (WorktreeInfo& worktree : worktrees) {
      worktree.path = canonicalPath(worktree.path);
      if (worktree.isMain) {
        worktree.admin = "";
        continue;
      }
      const std::optional<WorktreeIdentity> identity = WorktreeGitDir::read(worktree.path);
      if (identity && identity->commonDir == commonDir && !identity->isMain()) {
        worktree.admin = identity->admin;
      }
    }
    return {std::move(commonDir), std::move(worktrees)};
  }
};

}  // namespace

asio::awaitable<WorktreeListResult> WorktreeReader::list(std::string folder) const {
  if (!git_.isAvailable()) {
    co_return failure("git isn't available");
  }
  std::vector<std::string> commonDirQuery{"rev-parse", "--path-format=absolute",
                                          "--git-common-dir"};
  const ToolRunOutcome common = co_await git_.run(std::move(commonDirQuery), folder);
  const auto* found = std::get_if<ToolRunOutcome::Finished>(&common.value);
  const std::string commonText =
      found ? std::string(gitText::trimmedOfWhitespace(validUTF8(found->output))) : "";
  if (commonText.empty()) {
    co_return failure("couldn't find the repository's git directory");
  }

  std::vector<std::string> listing{"worktree", "list", "--porcelain", "-z"};
  const ToolRunOutcome listed = co_await git_.run(std::move(listing), folder);
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&listed.value);
  if (finished == nullptr) {
    co_return failure(listingFailure(listed));
  }
  std::optional<std::vector<WorktreeInfo>> worktrees = WorktreePorcelain::parse(finished->output);
  if (!worktrees || worktrees->empty()) {
    co_return failure("unexpected output from git worktree list");
  }
  ConfirmListing confirm{commonText, std::move(*worktrees)};
  WorktreeListResult::Ok confirmed = co_await pool_->run(std::move(confirm));
  co_return WorktreeListResult{std::move(confirmed)};
}

}  // namespace pierwick
