#include "core/git/worktree_git_dir.h"

#include <string>
#include <string_view>

#include "core/base/text_trim.h"
#include "core/git/git_text.h"

namespace pierwick {
namespace {

std::string_view firstNonEmptyLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    std::size_t breakLength = 0;
    while (end < text.size() && (breakLength = leadingLineBreakLength(text.substr(end))) == 0) {
      ++end;
    }
    if (end > start) {
      return text.substr(start, end - start);
    }
    start = end + breakLength;
  }
  return {};
}

std::string_view trimmedOfBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> WorktreeGitDir::parse(
    const std::filesystem::path& gitFile, const std::filesystem::path& baseFolder) {
  const std::optional<std::string> text = gitText::readSmallTextFile(gitFile);
  if (!text) {
    return std::nullopt;
  }
  constexpr std::string_view prefix = "gitdir:";
  const std::string_view line = firstNonEmptyLine(*text);
  if (!line.starts_with(prefix)) {
    return std::nullopt;
  }
  const std::string_view path = trimmedOfBlanks(line.substr(prefix.size()));
  if (path.empty()) {
    return std::nullopt;
  }
  if (path.front() == '/') {
    return std::filesystem::path(path);
  }
  std::string standardised = (baseFolder / path).lexically_normal().string();
  while (standardised.size() > 1 && standardised.back() == '/') {
    standardised.pop_back();
  }
  return std::filesystem::path(standardised);
}

}  // namespace pierwick
