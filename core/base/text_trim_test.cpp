// Detection splits manifests, Procfiles and requirement lists with splitLines: a break the list
// misses joins two lines into one, and a CR LF pair must not leave a stray empty line or "\r".
#include <gtest/gtest.h>

#include "core/base/text_trim.h"

namespace pierwick {
namespace {

TEST(SplitLines, CutsAtEveryLineBreakAndDropsEmptyLines) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {}},
      {"\n\r\n", {}},
      {"a", {"a"}},
      {"a\r\nb\n\nc\r", {"a", "b", "c"}},
      {"a\vb\fc", {"a", "b", "c"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      {" a \t\n", {" a \t"}},
      {"\u00e9\u2028", {"\u00e9"}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(splitLines(text), lines) << text;
  }
}

}  // namespace
}  // namespace pierwick
