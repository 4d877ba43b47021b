// Files of downloaded projects are read through readBeneath: no path inside the project may lead
// the read out of it, and nothing in a file's place may hang it.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/state/read_beneath.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ReadBeneath, ReadsOnlyRegularFilesInsideTheFolder) {
  test::TempDir dir;
  const fs::path project = dir.path() / "project";
  write(project / "src" / "app.env", "A=1\n");
  write(dir.path() / "outside.env", "SECRET=1\n");
  fs::create_symlink("app.env", project / "src" / "inner-link.env");
  fs::create_symlink(dir.path() / "outside.env", project / "absolute-link.env");
  fs::create_symlink("../outside.env", project / "relative-link.env");
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);

  using Result = std::expected<std::string, RegularFileReadError>;
  const std::pair<std::string, Result> cases[] = {
      {"src/app.env", "A=1\n"},
      {"src/inner-link.env", "A=1\n"},
      {"src/../src/app.env", "A=1\n"},
      {"../outside.env", std::unexpected(RegularFileReadError::unavailable)},
      {"absolute-link.env", std::unexpected(RegularFileReadError::unavailable)},
      {"relative-link.env", std::unexpected(RegularFileReadError::unavailable)},
      {(dir.path() / "outside.env").string(), std::unexpected(RegularFileReadError::unavailable)},
      {"missing.env", std::unexpected(RegularFileReadError::unavailable)},
      {"src", std::unexpected(RegularFileReadError::notRegularFile)},
      {"pipe", std::unexpected(RegularFileReadError::notRegularFile)},
  };
  for (const auto& [relative, expected] : cases) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(readBeneath(project, relative, 1024), expected);
  }
}

TEST(ReadBeneath, RefusesAFileOverTheLimit) {
  test::TempDir dir;
  write(dir.path() / "four", "1234");
  EXPECT_EQ(readBeneath(dir.path(), "four", 4), "1234");
  EXPECT_EQ(readBeneath(dir.path(), "four", 3), std::unexpected(RegularFileReadError::tooLarge));
  EXPECT_EQ(readBeneath(dir.path() / "gone", "four", 4),
            std::unexpected(RegularFileReadError::unavailable));
}

}  // namespace
}  // namespace pierwick
