// Tests of the Markdown line patterns both the notes editor and the reply renderer rely on.
#include "core/notes/markdown_syntax.h"

#include <gtest/gtest.h>

namespace pierwick::MarkdownSyntax {
namespace {

TEST(MarkdownSyntax, Headings) {
  const std::vector<std::pair<std::string, std::optional<Heading>>> cases = {
      {"# Title", Heading{1, 2}},    {"   ### x", Heading{3, 7}},
      {"#", Heading{1, 1}},          {"###### six", Heading{6, 7}},
      {"##\t\tTabs", Heading{2, 4}}, {"# é😀 after", Heading{1, 2}},
      {"#Title", std::nullopt},      {"    # x", std::nullopt},
      {"####### x", std::nullopt},   {"", std::nullopt},
      {"text # not", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(heading(line), expected);
  }
  // Only spaces and tabs separate the hashes from the text; a no-break space does not.
  EXPECT_FALSE(heading("#\u00a0x").has_value());
}

TEST(MarkdownSyntax, ThematicBreaks) {
  for (const char* line : {"---", "* * *", "___", "  - - -  ", "   ***", "-\t-\t-"}) {
    EXPECT_TRUE(isThematicBreak(line)) << line;
  }
  for (const char* line : {"--", "-*-", "--- x", "    ---", "", "- - x"}) {
    EXPECT_FALSE(isThematicBreak(line)) << line;
  }
}

TEST(MarkdownSyntax, FencesOpenAndClose) {
  EXPECT_EQ(fenceOpener("```yaml"), '`');
  EXPECT_EQ(fenceOpener("  ~~~"), '~');
  EXPECT_EQ(fenceOpener("\t````"), '`');
  EXPECT_EQ(fenceOpener("``"), std::nullopt);
  EXPECT_EQ(fenceOpener("`~`"), std::nullopt);
  EXPECT_EQ(fenceOpener(""), std::nullopt);

  for (const char* line : {"```", " ```` ", "\u3000```"}) {
    EXPECT_TRUE(isFenceCloser(line, '`')) << line;
  }
  for (const char* line : {"``", "```js", "~~~", "", "` ``"}) {
    EXPECT_FALSE(isFenceCloser(line, '`')) << line;
  }
  EXPECT_TRUE(isFenceCloser("~~~~", '~'));
}

}  // namespace
}  // namespace pierwick::MarkdownSyntax
