// The disk and memory sources must answer alike, or a project checked in memory before its
// download would be detected differently once on disk; and the disk source must never read or
// list through a link or a "..", which a downloaded project could use to reach the user's files.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/detect/disk_file_source.h"
#include "core/detect/file_source_contract.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

TEST(DiskFileSource, KeepsTheContract) {
  test::TempDir dir;
  const test::ContractTree tree = test::contractTree(::geteuid() != 0);
  const DiskFileSource source(test::writeContractTree(tree, dir.path()));
  test::expectContract(source, tree);
}

TEST(MemoryFileSource, KeepsTheContract) {
  for (const bool withLockedFile : {false, true}) {
    const test::ContractTree tree = test::contractTree(withLockedFile);
    test::expectContract(test::memorySourceOf(tree), tree);
  }
}

TEST(MemoryFileSource, MakesEveryAncestorAFolder) {
  const std::map<std::string, std::string> files = {
      {"a/b/c.txt", "x"}, {"./d//e.txt", "y"}, {"a.txt", ""}, {"a-b/x", ""}, {"a0", ""}};
  const MemoryFileSource source(files);
  EXPECT_EQ(source.list(""), (std::vector<std::string>{"a", "a-b", "a.txt", "a0", "d"}));
  EXPECT_EQ(source.list("a"), std::vector<std::string>{"b"});
  EXPECT_TRUE(source.isDirectory("a/b"));
  EXPECT_TRUE(source.list("a/b/c.txt").empty());
  EXPECT_EQ(source.readText("d/e.txt", 1), "y");
  const std::map<std::string, std::string> normalized = {
      {"a/b/c.txt", "x"}, {"d/e.txt", "y"}, {"a.txt", ""}, {"a-b/x", ""}, {"a0", ""}};
  EXPECT_TRUE(source == MemoryFileSource(normalized, {"a/b"}));
}

TEST(DiskFileSource, AFolderThatCannotBeOpenedHoldsNothing) {
  test::TempDir dir;
  const DiskFileSource source(dir.path() / "missing");
  EXPECT_FALSE(source.exists(""));
  EXPECT_FALSE(source.isDirectory("."));
  EXPECT_TRUE(source.list("").empty());
}

}  // namespace
}  // namespace pierwick
