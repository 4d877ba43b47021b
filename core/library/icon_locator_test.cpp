#include "core/library/icon_locator.h"

#include <gtest/gtest.h>

#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

class IconLocatorTest : public ::testing::Test {
protected:
  IconLocatorTest() { fs::create_directories(project_); }

  fs::path put(const fs::path& relative, std::size_t size = 1) {
    const fs::path file = project_ / relative;
    fs::create_directories(file.parent_path());
    writeFile(file, std::string(size, 'x'));
    return file;
  }

  std::optional<fs::path> found() const { return IconLocator::find(project_.native()); }

  TempDir dir_;
  const fs::path project_ = dir_.path() / "project";
  const fs::path outside_ = dir_.path() / "outside";
};

TEST_F(IconLocatorTest, AnIconSetIsFoundFourLevelsDownButNotFive) {
  put("deep/a/b/c/AppIcon.appiconset/icon.png");
  EXPECT_EQ(found(), std::nullopt);
  const fs::path four = put("ios/App/Assets.xcassets/AppIcon.appiconset/icon.png");
  EXPECT_EQ(found(), four);
}

TEST_F(IconLocatorTest, SkippedHiddenAndLinkedFoldersAreNotEntered) {
  put("node_modules/pkg/AppIcon.appiconset/icon.png");
  put(".hidden/AppIcon.appiconset/icon.png");
  put("Pods/AppIcon.appiconset/icon.png");
  fs::create_directories(outside_ / "AppIcon.appiconset");
  writeFile(outside_ / "AppIcon.appiconset" / "icon.png", "x");
  fs::create_directory_symlink(outside_, project_ / "linked");
  EXPECT_EQ(found(), std::nullopt);
}

TEST_F(IconLocatorTest, NamesCompareByByteSoUpperCaseComesFirst) {
  put("alpha/AppIcon.appiconset/icon.png");
  const fs::path upper = put("Zeta/AppIcon.appiconset/icon.png");
  EXPECT_EQ(found(), upper);
}

TEST_F(IconLocatorTest, TheLargestContainedPNGOfTheSetWins) {
  put("App/AppIcon.appiconset/small.png", 10);
  const fs::path large = put("App/AppIcon.appiconset/LARGE.PNG", 500);
  put("App/AppIcon.appiconset/Contents.json", 5000);
  writeFile(outside_, std::string(9000, 'x'));
  fs::create_symlink(outside_, project_ / "App/AppIcon.appiconset/escape.png");
  EXPECT_EQ(found(), large);
}

TEST_F(IconLocatorTest, ASetWithoutPNGFallsThroughToTheFavicons) {
  put("App/AppIcon.appiconset/Contents.json");
  put("favicon.ico");
  const fs::path svg = put("public/favicon.svg");
  EXPECT_EQ(found(), svg);
}

TEST_F(IconLocatorTest, AFaviconLinkedOutsideTheProjectIsNotNamed) {
  writeFile(outside_, "icon");
  fs::create_symlink(outside_, project_ / "favicon.ico");
  fs::create_directories(project_ / "public" / "favicon.png");  // a folder is no picture
  EXPECT_EQ(found(), std::nullopt);

  // A link to a file inside the project counts.
  const fs::path inside = put("assets/icon.ico");
  fs::create_directories(project_ / "app");
  fs::create_symlink(inside, project_ / "app" / "favicon.ico");
  EXPECT_EQ(found(), project_ / "app" / "favicon.ico");
}

TEST_F(IconLocatorTest, AProjectWithoutIconsHasNone) {
  put("README.md");
  EXPECT_EQ(found(), std::nullopt);
  EXPECT_EQ(IconLocator::find((dir_.path() / "missing").native()), std::nullopt);
}

}  // namespace
}  // namespace pierwick
