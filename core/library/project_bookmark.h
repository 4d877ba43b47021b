// ProjectBookmark: bytes by which a project folder is found again after it was renamed. They hold
// a format version, the folder's device and inode and its canonical path; they are opaque to their
// holders. Resolving finds the folder at its path when that still has the same device and inode,
// else the folder with that inode among the entries of its old parent, else nothing: a folder
// moved to another parent is left to the search by repository fingerprint.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pierwick {

using BookmarkData = std::vector<unsigned char>;

struct ProjectBookmark {
  // Nothing when the path cannot be examined. Blocking.
  static std::optional<BookmarkData> make(std::string_view folder);
  // The folder's canonical path; nothing when it is gone, no longer a folder, in a Trash, or the
  // bytes are not a bookmark. Blocking.
  static std::optional<std::string> resolve(const BookmarkData& bookmark);
  // A component ".Trash", ".Trashes" or ".Trash-<digits>", or a place under the user's Trash
  // ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash).
  static bool isInTrash(std::string_view path);
};

}  // namespace pierwick
