#include "core/library/library_file.h"

#include "core/base/json.h"

namespace pierwick {

std::string encodeLibraryFile(const LibraryFile& library) {
  json object = json::object();
  for (const auto& [app, entry] : library.entries) {
    object[app.raw.lowercaseText()] = encodeLibraryEntry(entry);
  }
  return prettyJSON(object);
}

LibraryFile decodeLibraryFile(std::string_view bytes) {
  const json object = json::parse(bytes);
  if (!object.is_object()) {
    throw DecodeError("library.json is not an object");
  }
  LibraryFile library;
  for (const auto& [name, value] : object.items()) {
    const std::optional<Uuid> id = Uuid::parse(name);
    if (!id || !value.is_object()) {
      continue;
    }
    library.entries.insert_or_assign(AppID{*id}, decodeLibraryEntry(value));
  }
  return library;
}

}  // namespace pierwick
