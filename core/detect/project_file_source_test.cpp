// Every source addresses a file by its normalised path: "./src//main.py" and "src/main.py" must
// be one file, and the root has four spellings.
#include <gtest/gtest.h>

#include "core/detect/project_file_source.h"

namespace pierwick {
namespace {

TEST(ProjectPaths, NormaliseAndJoin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {".", ""},
      {"/", ""},
      {"./", ""},
      {"./src//main.py", "src/main.py"},
      {"a//b/./c/", "a/b/c"},
      {"../x", "../x"},
  };
  for (const auto& [path, normalized] : cases) {
    EXPECT_EQ(normalizedPath(path), normalized) << path;
  }
  EXPECT_EQ(joinPath("apps/web", "./src"), "apps/web/src");
  EXPECT_EQ(joinPath("", "src"), "src");
  EXPECT_EQ(joinPath("apps", ""), "apps");
}

}  // namespace
}  // namespace pierwick
