// Canonical paths and the grant record.
#include "core/sandbox/folder_grant.h"
#include "core/base/json.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

TEST(ResolvedPath, ResolvesLinksOfTheLongestExistingAncestor) {
  test::TempDir temp;
  const std::string root = fs::canonical(temp.path()).string();
  fs::create_directories(root + "/real/inner");
  fs::create_symlink(root + "/real", root + "/link");
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "/"},
      {"/", "/"},
      {root + "/link", root + "/real"},
      {root + "/link/new-file.txt", root + "/real/new-file.txt"},
      {root + "/link/missing/deeper/", root + "/real/missing/deeper"},
      {root + "//real/./inner/", root + "/real/inner"},
      {root + "/real/inner/../inner", root + "/real/inner"},
      {"/nonexistent-top/a/b", "/nonexistent-top/a/b"},
      // Made absolute against the current folder, as every canonical path is.
      {"relative-missing/./x/", fs::canonical(fs::current_path()).string() + "/relative-missing/x"},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(resolvedPath(entry.input), entry.expected) << entry.input;
  }
}

TEST(FolderGrant, CodesAndOrders) {
  const FolderGrant grant{"/home/ann/code", FolderGrant::Access::readWrite,
                          *parseISO8601("2026-01-02T03:04:05Z")};
  const json encoded = grant;
  EXPECT_EQ(canonicalJSON(encoded),
            R"({"access":"readWrite","grantedAt":"2026-01-02T03:04:05Z","path":"/home/ann/code"})");
  EXPECT_EQ(encoded.get<FolderGrant>(), grant);
  json wrongAccess = encoded;
  wrongAccess["access"] = "write";
  EXPECT_THROW(wrongAccess.get<FolderGrant>(), DecodeError);
  json missing = encoded;
  missing.erase("grantedAt");
  EXPECT_THROW(missing.get<FolderGrant>(), DecodeError);

  FolderGrant later = grant;
  later.grantedAt += std::chrono::hours(1);
  EXPECT_NE(later, grant);
  EXPECT_FALSE(grantOrder(later, grant));
  EXPECT_FALSE(grantOrder(grant, later));
  const FolderGrant readOnly{"/home/ann/code", FolderGrant::Access::read, later.grantedAt};
  EXPECT_TRUE(grantOrder(readOnly, grant));
}

}  // namespace
}  // namespace pierwick
