// Folder routines of the project scans (workspaces, solutions), over any ProjectFileSource, and
// the text read of the configuration editor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/project_file_source.h"

namespace pierwick {

inline constexpr std::size_t visibleSubfoldersLimit = 64;

// The folders directly under `folder` (relative to the root) that a scan enters: no hidden
// names, none of the skipped folders, no symbolic links; sorted, at most the first 64.
std::vector<std::string> visibleSubfolders(std::string_view folder,
                                           const ProjectFileSource& source);

// Whether `path` names, part by part, visible folders of the tree; false for a part that is a
// pattern (any of "*?[]{}!") and for no parts at all.
bool isLiteralFolderPath(std::string_view path, const ProjectFileSource& source);

// The file's text, or nothing when it cannot be read, is not a regular file of a sane size, or
// is not valid UTF-8. Blocking.
std::optional<std::string> readTextFile(const std::filesystem::path& file);

}  // namespace pierwick
