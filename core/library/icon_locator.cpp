#include "core/library/icon_locator.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/base/ascii_case.h"
#include "core/config/action_validation.h"
#include "core/library/skipped_folder_names.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

// The real location of `relative` when it is a regular file inside `project`.
std::optional<fs::path> containedRegularFile(const fs::path& relative, const fs::path& project) {
  const auto resolved = ProjectContainment::resolve(relative.native(), project);
  const fs::path* file = std::get_if<fs::path>(&resolved);
  std::error_code error;
  if (file == nullptr || !fs::is_regular_file(*file, error)) {
    return std::nullopt;
  }
  return *file;
}

std::vector<fs::path> searchableChildFolders(const fs::path& folder) {
  std::vector<fs::path> children;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().native();
    std::error_code statusError;
    const fs::file_status status = entry->symlink_status(statusError);
    if (statusError || name.starts_with('.') || !fs::is_directory(status) ||
        isSkippedFolderName(name)) {
      continue;
    }
    children.push_back(entry->path());
  }
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return children;
}

}  // namespace

std::optional<fs::path> IconLocator::find(std::string_view projectFolder) {
  const fs::path project(projectFolder);
  if (const auto iconSet = findAppIconSet(project, searchDepth)) {
    if (auto png = largestPNG(*iconSet, project)) {
      return png;
    }
  }
  for (const std::string_view candidate : fixedCandidates) {
    if (containedRegularFile(candidate, project)) {
      return project / candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> IconLocator::findAppIconSet(const fs::path& folder, int depth) {
  if (depth < 1) {
    return std::nullopt;
  }
  const std::vector<fs::path> children = searchableChildFolders(folder);
  for (const fs::path& child : children) {
    if (child.filename() == appIconFolderName) {
      return child;
    }
  }
  for (const fs::path& child : children) {
    if (auto found = findAppIconSet(child, depth - 1)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> IconLocator::largestPNG(const fs::path& folder, const fs::path& project) {
  std::optional<fs::path> choice;
  std::uintmax_t choiceSize = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (asciiLowercased(entry->path().extension().native()) != ".png") {
      continue;
    }
    const std::optional<fs::path> file =
        containedRegularFile(entry->path().lexically_relative(project), project);
    if (!file) {
      continue;
    }
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(*file, sizeError);
    if (!choice) {
      choice = entry->path();
      choiceSize = sizeError ? 0 : size;
    } else if (!sizeError && size > choiceSize) {
      choice = entry->path();
      choiceSize = size;
    }
  }
  return choice;
}

}  // namespace pierwick
