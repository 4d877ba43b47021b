// LibraryFile: the content of "library.json", one member per app named by its lower-case UUID.
// Reading is lenient per member: a name that is not a UUID (either case) or a value that is not
// an entry object is skipped and gone after the next write. Only a file that is not JSON or not
// an object is unreadable as a whole.
#pragma once

#include <map>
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

}  // namespace pierwick
