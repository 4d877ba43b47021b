// A project's dependency and version-control folders can hold hundreds of thousands of files; the
// scan must cost the same with them as without, so it may never ask for a path inside them and
// its calls stay bounded whatever the tree holds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/detect/memory_file_source.h"
#include "core/detect/project_scan.h"
#include "core/detect/recording_file_source.h"

namespace pierwick {
namespace {

// Whether any component of the path is `folderName`.
bool liesIn(std::string_view path, std::string_view folderName) {
  while (true) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == folderName) {
      return true;
    }
    if (slash == std::string_view::npos) {
      return false;
    }
    path.remove_prefix(slash + 1);
  }
}

TEST(ScanProject, NeverEntersDependencyOrGitFoldersAndStaysBounded) {
  std::map<std::string, std::string> files = {
      {"package.json", R"({"workspaces": ["apps/*", "packages/*"]})"},
      {"package-lock.json", "{}"},
      {"apps/web/package.json", R"({"dependencies": {"next": "14"}})"},
      {"apps/api/package.json", R"({"dependencies": {"express": "4"}})"},
      {"packages/ui/package.json", "{}"},
  };
  for (int index = 0; index < 100'000; ++index) {
    files[fmt::format("node_modules/pkg{}/lib/file{}.js", index / 50, index % 50)] = "";
  }
  for (int index = 0; index < 10'000; ++index) {
    files[fmt::format(".git/objects/{:02x}/{:038x}", index % 256, index)] = "";
  }
  const MemoryFileSource tree(files);
  const RecordingFileSource recording(tree);

  const StackDetection detection = scanProject(recording);
  EXPECT_EQ(detection.folders.size(), 4u);

  const std::vector<RecordingFileSource::Call> calls = recording.calls();
  EXPECT_LE(calls.size(), 3000u);
  std::set<std::string> examined;
  for (const RecordingFileSource::Call& call : calls) {
    EXPECT_FALSE(liesIn(call.path, "node_modules")) << call.path;
    EXPECT_FALSE(liesIn(call.path, ".git")) << call.path;
    // Every examined folder is asked for its package.json once.
    if (call.path == "package.json" || call.path.ends_with("/package.json")) {
      examined.insert(call.path);
    }
  }
  EXPECT_LE(examined.size(), 65u);
}

}  // namespace
}  // namespace pierwick
