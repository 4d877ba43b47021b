#include "core/git/git_branch.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/git/git_text.h"
#include "core/git/worktree_git_dir.h"
#include "core/state/canonical_path.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

// The nearest folder at or above `folder` that holds an entry named ".git".
std::optional<fs::path> repositoryTop(std::string_view folder) {
  fs::path current = standardisedPath(folder);
  while (true) {
    struct stat status {};
    if (::lstat((current / ".git").c_str(), &status) == 0) {
      return current;
    }
    const fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) {
      return std::nullopt;
    }
    current = parent;
  }
}

bool isHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}

}  // namespace

bool GitBranch::isInsideRepository(std::string_view folder) {
  return repositoryTop(folder).has_value();
}

std::optional<std::string> GitBranch::current(std::string_view folder) {
  const std::optional<fs::path> top = repositoryTop(folder);
  if (!top) {
    return std::nullopt;
  }
  const fs::path dotGit = *top / ".git";
  std::error_code error;
  if (fs::is_directory(dotGit, error)) {
    return readHead(dotGit / "HEAD");
  }
  const std::optional<fs::path> gitFolder = WorktreeGitDir::parse(dotGit, *top);
  if (!gitFolder) {
    return std::nullopt;
  }
  return readHead(*gitFolder / "HEAD");
}

std::optional<std::string> GitBranch::readHead(const fs::path& headFile) {
  const std::optional<std::string> text = gitText::readSmallTextFile(headFile);
  if (!text) {
    return std::nullopt;
  }
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::size_t first = text->find_first_not_of(blanks);
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const std::string_view head =
      std::string_view(*text).substr(first, text->find_last_not_of(blanks) - first + 1);

  constexpr std::string_view branchPrefix = "ref: refs/heads/";
  constexpr std::string_view refPrefix = "ref: ";
  if (head.starts_with(branchPrefix)) {
    return std::string(head.substr(branchPrefix.size()));
  }
  if (head.starts_with(refPrefix)) {
    return std::string(head.substr(refPrefix.size()));
  }
  if (head.size() >= 7 && std::ranges::all_of(head, isHexDigit)) {
    return std::string(head.substr(0, 7));
  }
  return std::nullopt;
}

}  // namespace pierwick
