#include "core/library/project_bookmark.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/state/canonical_path.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

constexpr unsigned char formatVersion = 1;
constexpr std::size_t headerSize = 1 + 8 + 8;

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const fs::path& path, bool followLinks) {
  struct stat status {};
  const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result != 0) {
    return std::nullopt;
  }
  return Identity{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
}

void appendNumber(BookmarkData& data, std::uint64_t number) {
  for (int shift = 0; shift < 64; shift += 8) {
    data.push_back(static_cast<unsigned char>(number >> shift));
  }
}

std::uint64_t numberAt(const BookmarkData& data, std::size_t offset) {
  std::uint64_t number = 0;
  for (int index = 7; index >= 0; --index) {
    number = (number << 8) | data[offset + static_cast<std::size_t>(index)];
  }
  return number;
}

// The entry of `parent` (links not followed) with that identity, or nothing.
std::optional<fs::path> entryWithIdentity(const fs::path& parent, const Identity& identity) {
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    if (identityOf(entry->path(), false) == identity) {
      return entry->path();
    }
  }
  return std::nullopt;
}

bool isTrashComponent(std::string_view component) {
  if (component == ".Trash" || component == ".Trashes") {
    return true;
  }
  constexpr std::string_view numbered = ".Trash-";
  if (!component.starts_with(numbered) || component.size() == numbered.size()) {
    return false;
  }
  return std::all_of(component.begin() + numbered.size(), component.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<fs::path> userTrash() {
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome) {
    return fs::path(dataHome) / "Trash";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    return fs::path(home) / ".local/share/Trash";
  }
  return std::nullopt;
}

bool liesWithin(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

}  // namespace

std::optional<BookmarkData> ProjectBookmark::make(std::string_view folder) {
  const std::string canonical = canonicalPath(folder);
  const std::optional<Identity> identity = identityOf(canonical, true);
  if (!identity) {
    return std::nullopt;
  }
  BookmarkData data{formatVersion};
  appendNumber(data, identity->device);
  appendNumber(data, identity->inode);
  data.insert(data.end(), canonical.begin(), canonical.end());
  return data;
}

std::optional<std::string> ProjectBookmark::resolve(const BookmarkData& bookmark) {
  if (bookmark.size() <= headerSize || bookmark.front() != formatVersion) {
    return std::nullopt;
  }
  const Identity identity{numberAt(bookmark, 1), numberAt(bookmark, 9)};
  const fs::path stored(std::string(bookmark.begin() + headerSize, bookmark.end()));
  std::optional<fs::path> found;
  if (identityOf(stored, true) == identity) {
    found = stored;
  } else {
    found = entryWithIdentity(stored.parent_path(), identity);
  }
  if (!found) {
    return std::nullopt;
  }
  const std::string canonical = canonicalPath(found->string());
  std::error_code error;
  if (!fs::is_directory(canonical, error) || isInTrash(canonical)) {
    return std::nullopt;
  }
  return canonical;
}

bool ProjectBookmark::isInTrash(std::string_view path) {
  const fs::path given(path);
  for (const fs::path& component : given) {
    if (isTrashComponent(component.native())) {
      return true;
    }
  }
  const std::optional<fs::path> trash = userTrash();
  return trash &&
         liesWithin(fs::path(canonicalPath(path)), fs::path(canonicalPath(trash->native())));
}

}  // namespace pierwick
