// Every detector lists folders through these two listings: a folder they let through that should
// be skipped (dependencies, a link out of the project) is examined, and an order that follows the
// source's listing makes disk and memory detections differ.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/detect/detection_files.h"
#include "core/detect/memory_file_source.h"

namespace pierwick {
namespace {

TEST(Subdirectories, SkipsHiddenSkippedAndLinkedFoldersAndSortsByteWise) {
  const std::map<std::string, std::string> files = {
      {"web/index.js", ""},   {"API/x", ""},       {"api/x", ""},  {".github/ci.yml", ""},
      {"node_modules/a", ""}, {"dist/a.js", ""},   {"Pods/a", ""}, {"README.md", ""},
      {"2020/notes.md", ""},  {"build/out.o", ""}, {"venv/x", ""},
  };
  const MemoryFileSource source(files, {}, {}, {"linked"});
  EXPECT_EQ(StackDetector::subdirectories(".", source),
            (std::vector<std::string>{"2020", "API", "api", "web"}));
  EXPECT_TRUE(StackDetector::subdirectories("README.md", source).empty());
}

TEST(Subdirectories, KeepsTheFirst64OfMany) {
  std::map<std::string, std::string> files;
  for (int index = 0; index < 70; ++index) {
    files[fmt::format("f{:02}/x", index)] = "";
  }
  const MemoryFileSource source(files);
  const std::vector<std::string> names = StackDetector::subdirectories("", source);
  ASSERT_EQ(names.size(), 64u);
  EXPECT_EQ(names.front(), "f00");
  EXPECT_EQ(names.back(), "f63");
}

TEST(FilesWithExtensions, KeepsVisiblePlainFilesSorted) {
  const std::map<std::string, std::string> files = {
      {"App.slnx", ""}, {"App.sln", ""},      {".hidden.sln", ""}, {"Other.sln/x", ""},
      {"app.SLN", ""},  {"sub/Deep.sln", ""}, {"sln", ""},
  };
  const MemoryFileSource source(files, {}, {}, {"Link.sln"});
  const std::set<std::string, std::less<>> extensions = {"sln", "slnx"};
  EXPECT_EQ(StackDetector::filesWithExtensions(extensions, {source, "."}),
            (std::vector<std::string>{"App.sln", "App.slnx"}));
  EXPECT_TRUE(StackDetector::filesWithExtensions(extensions, {source, "sub/Deep.sln"}).empty());
  const DetectionFiles web{source, "apps/web"};
  const DetectionFiles root{source, "."};
  EXPECT_EQ(web.path("app/main.py"), "apps/web/app/main.py");
  EXPECT_EQ(root.path("main.py"), "main.py");
}

}  // namespace
}  // namespace pierwick
