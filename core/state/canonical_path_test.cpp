// canonicalPath decides whether two folders are the same project: a link, a "..", a trailing
// "/" or a relative text must not make one folder two.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/state/canonical_path.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalPath, ResolvesWhatExistsAndStandardisesWhatDoesNot) {
  test::TempDir dir;
  // The temporary folder may itself lie behind a link (/tmp on some systems).
  const std::string real = fs::canonical(dir.path()).string();
  fs::create_directories(dir.path() / "projects" / "shop");
  fs::create_directory_symlink(dir.path() / "projects", dir.path() / "link");
  const std::string base = dir.path().string();

  const std::pair<std::string, std::string> cases[] = {
      {base + "/link/shop", real + "/projects/shop"},
      {base + "/projects/./shop/", real + "/projects/shop"},
      {base + "/projects/shop/../shop", real + "/projects/shop"},
      // Gone folders keep their links and lose only "." and "..".
      {base + "/link/gone/../gone/", base + "/link/gone"},
      {"/no/such/./folder/..", "/no/such"},
      {"/", "/"},
  };
  for (const auto& [path, canonical] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(canonicalPath(path), canonical);
  }
}

TEST(CanonicalPath, TakesARelativeTextAgainstTheCurrentFolder) {
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::string current = fs::current_path().string();
  EXPECT_EQ(canonicalPath("."), fs::canonical(dir.path()).string());
  EXPECT_EQ(canonicalPath("missing/../other/"), current + "/other");
  fs::current_path(previous);
}

}  // namespace
}  // namespace pierwick
