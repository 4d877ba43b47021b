// LibraryFile: the content of "library.json", one member per app named by its lower-case UUID.
// Reading is lenient per member: a name that is not a UUID (either case) or a value that is not
// an entry object is skipped and gone after the next write. Only a file that is not JSON or not
// an object is unreadable as a whole.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/identifiers.h"
#include "core/library/library_entry.h"

namespace pierwick {

struct LibraryFile {
  std::map<AppID, LibraryEntry> entries;
  bool operator==(const LibraryFile&) const = default;
};

// Pretty, keys sorted, "/" as "\/".
std::string encodeLibraryFile(const LibraryFile& library);
// Throws for bytes that are not JSON or whose top level is not an object.
LibraryFile decodeLibraryFile(std::string_view bytes);

// Writes what encodeLibraryFile writes, keeping each entry's text with the entry it was made
// from: an update changes an entry or two, and the text of the others is copied, not made again.
class LibraryFileEncoder {
public:
  std::string encode(const LibraryFile& library);

private:
  struct EncodedEntry {
    LibraryEntry entry;
    std::string text;
  };

  std::mutex mutex_;
  std::map<AppID, EncodedEntry> encoded_;  // the entries of the last file encoded
};

}  // namespace pierwick
