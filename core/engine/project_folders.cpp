#include "core/engine/project_folders.h"

#include <algorithm>

#include "core/base/utf8.h"
#include "core/library/skipped_folder_names.h"
#include "core/state/atomic_write.h"

namespace pierwick {

namespace {

// Larger than any configuration a person edits by hand.
constexpr std::uint64_t largestEditedText = 16 * 1024 * 1024;

bool isPattern(std::string_view part) {
  return part.find_first_of("*?[]{}!") != std::string_view::npos;
}

std::vector<std::string_view> partsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::vector<std::string> visibleSubfolders(std::string_view folder,
                                           const ProjectFileSource& source) {
  std::vector<std::string> names;
  for (std::string& name : source.list(folder)) {
    if (name.starts_with('.') || isSkippedFolderName(name)) {
      continue;
    }
    const std::string child = joinPath(folder, name);
    if (source.isDirectory(child) && !source.isSymbolicLink(child)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  if (names.size() > visibleSubfoldersLimit) {
    names.resize(visibleSubfoldersLimit);
  }
  return names;
}

bool isLiteralFolderPath(std::string_view path, const ProjectFileSource& source) {
  const std::vector<std::string_view> parts = partsOf(path);
  if (parts.empty()) {
    return false;
  }
  std::string current;
  for (const std::string_view part : parts) {
    if (isPattern(part)) {
      return false;
    }
    const std::vector<std::string> visible = visibleSubfolders(current, source);
    if (std::find(visible.begin(), visible.end(), part) == visible.end()) {
      return false;
    }
    current = joinPath(current, part);
  }
  return true;
}

std::optional<std::string> readTextFile(const std::filesystem::path& file) {
  std::expected<std::string, RegularFileReadError> bytes =
      readRegularFile(file, largestEditedText, SymbolicLinks::resolve);
  if (!bytes || !isValidUTF8(*bytes)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace pierwick
