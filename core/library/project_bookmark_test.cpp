#include "core/library/project_bookmark.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/state/canonical_path.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

class ProjectBookmarkTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(project_);
    ::setenv("XDG_DATA_HOME", (root() / "share").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path root() const { return fs::path(canonicalPath(dir_.path().native())); }
  BookmarkData bookmark() const { return *ProjectBookmark::make(project_.native()); }

  TempDir dir_;
  const fs::path project_ = root() / "code" / "shop";
};

TEST_F(ProjectBookmarkTest, AFolderInPlaceOrRenamedWithinItsParentIsFound) {
  const BookmarkData data = bookmark();
  EXPECT_EQ(ProjectBookmark::resolve(data), project_.native());
  fs::rename(project_, root() / "code" / "shop-renamed");
  EXPECT_EQ(ProjectBookmark::resolve(data), (root() / "code" / "shop-renamed").native());
}

TEST_F(ProjectBookmarkTest, AFolderThatIsGoneOrNoLongerAFolderIsNotFound) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& project, const fs::path& root);
  };
  const Case cases[] = {
      {"moved to the user's Trash",
       [](const fs::path& project, const fs::path& root) {
         fs::create_directories(root / "share" / "Trash" / "files");
         fs::rename(project, root / "share" / "Trash" / "files" / "shop");
       }},
      {"replaced by a file",
       [](const fs::path& project, const fs::path&) {
         fs::remove(project);
         writeFile(project, "not a folder");
       }},
      {"deleted", [](const fs::path& project, const fs::path&) { fs::remove(project); }},
      // The limit of this form: only the old parent is searched.
      {"moved to another parent",
       [](const fs::path& project, const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         fs::rename(project, root / "elsewhere" / "shop");
       }},
  };
  for (const Case& c : cases) {
    fs::create_directories(project_);
    const BookmarkData data = bookmark();
    c.change(project_, root());
    EXPECT_EQ(ProjectBookmark::resolve(data), std::nullopt) << c.name;
    fs::remove_all(root() / "code");
    fs::remove_all(root() / "share");
    fs::remove_all(root() / "elsewhere");
  }
}

TEST_F(ProjectBookmarkTest, AFolderInsideATrashIsNotFound) {
  const fs::path trashed = root() / ".Trash-1000" / "files" / "shop";
  fs::create_directories(trashed);
  EXPECT_EQ(ProjectBookmark::resolve(*ProjectBookmark::make(trashed.native())), std::nullopt);
}

TEST_F(ProjectBookmarkTest, BytesThatAreNoBookmarkResolveToNothing) {
  EXPECT_EQ(ProjectBookmark::make((root() / "missing").native()), std::nullopt);
  EXPECT_EQ(ProjectBookmark::resolve({}), std::nullopt);
  BookmarkData other = bookmark();
  other.front() = 99;
  EXPECT_EQ(ProjectBookmark::resolve(other), std::nullopt);
}

TEST_F(ProjectBookmarkTest, TrashIsAWholeComponentOrTheUsersTrash) {
  struct Case {
    std::string path;
    bool inTrash;
  };
  const Case cases[] = {
      {"/home/u/.Trash/shop", true},
      {"/Volumes/disk/.Trashes/501/shop", true},
      {"/media/disk/.Trash-1000/files/shop", true},
      {"/media/disk/.Trash-/shop", false},
      {"/media/disk/.Trash-1000x/shop", false},
      {"/home/u/MyTrash/shop", false},
      {"/home/u/.trash/shop", false},
      {(root() / "share" / "Trash" / "files" / "shop").native(), true},
      {(root() / "share" / "Trashcan" / "shop").native(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectBookmark::isInTrash(c.path), c.inTrash) << c.path;
  }
}

}  // namespace
}  // namespace pierwick
