#include "core/library/library_file.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

const LibraryDate someDate = *parseLibraryDate("2026-03-04T05:06:07Z");

LibraryEntry entryNamed(std::string name) {
  LibraryEntry entry(someDate);
  entry.displayName = std::move(name);
  entry.setSummary("Notes/links: \"quoted\"\n");
  entry.urls = {ProjectURL{"GitHub", "https://github.com/o/shop"}};
  entry.bookmark = std::vector<unsigned char>{0, 1, 2};
  return entry;
}

// The file as one pretty object of the entries' objects.
std::string wholeObjectText(const LibraryFile& library) {
  json object = json::object();
  for (const auto& [app, entry] : library.entries) {
    object[app.raw.lowercaseText()] = encodeLibraryEntry(entry);
  }
  return prettyJSON(object);
}

TEST(LibraryFileTest, TheFileIsThePrettyObjectOfItsEntries) {
  LibraryFile library;
  EXPECT_EQ(encodeLibraryFile(library), "{}");
  library.entries.emplace(AppID::random(), entryNamed("Shop"));
  library.entries.emplace(AppID::random(), entryNamed("Blog"));
  EXPECT_EQ(encodeLibraryFile(library), wholeObjectText(library));
  EXPECT_EQ(decodeLibraryFile(encodeLibraryFile(library)), library);
}

// Kept texts must never outlive a change of their entry, an entry's removal or its return.
TEST(LibraryFileTest, TheEncoderWritesWhatTheFileIsAfterEveryKindOfChange) {
  LibraryFileEncoder encoder;
  LibraryFile library;
  const AppID shop = AppID::random();
  const AppID blog = AppID::random();
  library.entries.emplace(shop, entryNamed("Shop"));
  library.entries.emplace(blog, entryNamed("Blog"));
  EXPECT_EQ(encoder.encode(library), encodeLibraryFile(library));

  library.entries.at(shop).notes = "changed";
  EXPECT_EQ(encoder.encode(library), encodeLibraryFile(library));

  const LibraryEntry removed = library.entries.at(blog);
  library.entries.erase(blog);
  library.entries.emplace(AppID::random(), entryNamed("New"));
  EXPECT_EQ(encoder.encode(library), encodeLibraryFile(library));

  library.entries.emplace(blog, removed);
  library.entries.at(blog).favorite = true;
  EXPECT_EQ(encoder.encode(library), encodeLibraryFile(library));

  EXPECT_EQ(encoder.encode(LibraryFile()), "{}");
  EXPECT_EQ(encoder.encode(library), encodeLibraryFile(library));
}

}  // namespace
}  // namespace pierwick
