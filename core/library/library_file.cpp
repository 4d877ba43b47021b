#include "core/library/library_file.h"

#include <utility>

#include "core/base/json.h"

namespace pierwick {
namespace {

std::string entryText(const LibraryEntry& entry) {
  return prettyJSON(encodeLibraryEntry(entry), 1);
}

// The file's text with each entry's text as `textOf(app, entry)` gives it: what prettyJSON writes
// for the object of all entries (an app's UUID text needs no escaping).
template <class TextOf>
std::string fileText(const LibraryFile& library, TextOf textOf) {
  if (library.entries.empty()) {
    return "{}";
  }
  std::string text = "{\n";
  bool first = true;
  for (const auto& [app, entry] : library.entries) {
    if (!first) {
      text += ",\n";
    }
    first = false;
    text += "  \"";
    text += app.raw.lowercaseText();
    text += "\" : ";
    text += textOf(app, entry);
  }
  text += "\n}";
  return text;
}

}  // namespace

std::string encodeLibraryFile(const LibraryFile& library) {
  return fileText(library, [](AppID, const LibraryEntry& entry) { return entryText(entry); });
}

std::string LibraryFileEncoder::encode(const LibraryFile& library) {
  const std::lock_guard guard(mutex_);
  std::map<AppID, EncodedEntry> encoded;
  auto textOf = [this, &encoded](AppID app, const LibraryEntry& entry) -> const std::string& {
    auto kept = encoded_.extract(app);
    if (kept.empty()) {
      return encoded.emplace(app, EncodedEntry{entry, entryText(entry)}).first->second.text;
    }
    if (kept.mapped().entry != entry) {
      kept.mapped() = EncodedEntry{entry, entryText(entry)};
    }
    return encoded.insert(std::move(kept)).position->second.text;
  };
  std::string text = fileText(library, textOf);
  encoded_ = std::move(encoded);
  return text;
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
