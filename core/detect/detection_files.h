// The context every detector reads a folder through, and the two sorted listings they share, so
// that detection never depends on the order in which a source lists names.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/project_file_source.h"

namespace pierwick {

// One folder of a project: "." for the root, otherwise a path such as apps/web without a leading
// "./" or a trailing "/".
struct DetectionFiles {
  const ProjectFileSource& source;
  std::string folder;

  // The project-relative path of `name` in the folder; `name` may hold "/" itself.
  std::string path(std::string_view name) const;
};

namespace StackDetector {

// The most subfolders a listing keeps.
inline constexpr std::size_t subdirectoryLimit = 64;

// Folders never worth examining: dependencies, build output, caches, version control.
bool isSkippedFolderName(std::string_view name);

// The names of the folder's subfolders worth examining: not hidden, not skipped, not links,
// sorted by byte order (code-point order in UTF-8), at most the first 64.
std::vector<std::string> subdirectories(std::string_view folder, const ProjectFileSource& source);

// The sorted names of the folder's plain, visible files whose extension (after the last ".",
// case-sensitive) is one of `extensions`.
std::vector<std::string> filesWithExtensions(const std::set<std::string, std::less<>>& extensions,
                                             const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
