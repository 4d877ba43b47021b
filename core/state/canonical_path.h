// canonicalPath: the one form in which project, worktree and git folders are compared and stored,
// so that a folder reached through a symbolic link, or written with "." or "..", is still the
// same folder.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

// The real path (every symbolic link, "." and ".." resolved) when `path` resolves, otherwise
// standardisedPath(path). Never fails. Touches the file system: call it off any strand.
std::string canonicalPath(std::string_view path);

// `path` made absolute against the current folder, with "." and ".." components and a trailing
// "/" removed; symbolic links are not resolved and the file system is not asked.
std::string standardisedPath(std::string_view path);

}  // namespace pierwick
