#include "core/git/worktree_git_dir.h"

#include <string>
#include <string_view>

#include "core/base/text_trim.h"
#include "core/git/git_text.h"
#include "core/state/canonical_path.h"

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

// `relative` taken against `base`, ".." steps included, without a trailing "/".
std::filesystem::path resolvedAgainst(const std::filesystem::path& base,
                                      std::string_view relative) {
  std::string standardised = (base / relative).lexically_normal().string();
  while (standardised.size() > 1 && standardised.back() == '/') {
    standardised.pop_back();
  }
  return std::filesystem::path(standardised);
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
  return resolvedAgainst(baseFolder, path);
}

std::optional<std::filesystem::path> WorktreeGitDir::readCommonDir(
    const std::filesystem::path& adminFolder) {
  const std::optional<std::string> text = gitText::readSmallTextFile(adminFolder / "commondir");
  if (!text) {
    return std::nullopt;
  }
  const std::string_view value = gitText::trimmedOfWhitespace(*text);
  if (value.empty()) {
    return std::nullopt;
  }
  if (value.front() == '/') {
    return std::filesystem::path(value);
  }
  return resolvedAgainst(adminFolder, value);
}

std::optional<WorktreeIdentity> WorktreeGitDir::read(std::string_view folder) {
  const std::filesystem::path folderPath(standardisedPath(folder));
  const std::filesystem::path entry = folderPath / ".git";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(entry, error);
  if (!std::filesystem::exists(status)) {
    return std::nullopt;
  }
  if (std::filesystem::is_directory(status)) {
    return WorktreeIdentity{canonicalPath(entry.string()), ""};
  }
  const std::optional<std::filesystem::path> named = parse(entry, folderPath);
  if (!named) {
    return std::nullopt;
  }
  const std::filesystem::path adminFolder(standardisedPath(named->string()));
  if (adminFolder.parent_path().filename() != "worktrees") {
    return std::nullopt;
  }
  const std::optional<std::filesystem::path> commonDir = readCommonDir(adminFolder);
  if (!commonDir) {
    return std::nullopt;
  }
  const std::string common = canonicalPath(commonDir->string());
  if (common != canonicalPath(adminFolder.parent_path().parent_path().string())) {
    return std::nullopt;
  }
  return WorktreeIdentity{common, adminFolder.filename().string()};
}

}  // namespace pierwick
