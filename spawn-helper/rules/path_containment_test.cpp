// Folder containment: whole components only, and the root holding every absolute path.
#include "spawn-helper/rules/path_containment.h"

#include <gtest/gtest.h>

#include <tuple>

namespace pierwick::sandbox {
namespace {

TEST(LiesIn, CountsWholeComponentsOnly) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"/a", "/a", true},       {"/a/b", "/a", true}, {"/ab", "/a", false},
      {"/a", "/a/b", false},    {"/", "/", true},     {"/x/y", "/", true},
      {"relative", "/", false}, {"", "/", false},     {"/a/", "/a", true},
  };
  for (const auto& [path, folder, expected] : cases) {
    EXPECT_EQ(liesIn(path, folder), expected) << path << " in " << folder;
  }
}

}  // namespace
}  // namespace pierwick::sandbox
