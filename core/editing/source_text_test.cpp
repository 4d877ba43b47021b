#include "core/editing/source_text.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(SourceText, ReadsAndRestoresUnchangedBodiesExactly) {
  for (const char* text : {"", "a: 1\n", "a: 1", "a: 1\r\nb: 2\r\n", "a: 1\r\nb: 2",
                           "\xEF\xBB\xBF"
                           "a: 1\r\n",
                           "a: 1\r\nb: 2\nc: 3\r\n", "a\rb: 1\n", "x\r\ny\nz"}) {
    SCOPED_TRACE(text);
    const SourceText source = SourceText::read(text);
    EXPECT_EQ(source.restore(source.body), text);
    EXPECT_EQ(source.body.find("\r\n"), std::string::npos);
    EXPECT_TRUE(source.body.empty() || source.body.ends_with('\n'));
  }
}

TEST(SourceText, RecordsWhatTheBodyLeavesOut) {
  const SourceText empty = SourceText::read("");
  EXPECT_TRUE(empty.endsWithNewline);
  EXPECT_EQ(empty.restore(""), "");

  const SourceText unterminated = SourceText::read("a: 1");
  EXPECT_EQ(unterminated.body, "a: 1\n");
  EXPECT_FALSE(unterminated.endsWithNewline);

  const SourceText windows = SourceText::read(
      "\xEF\xBB\xBF"
      "a: 1\r\n");
  EXPECT_TRUE(windows.hasBOM);
  EXPECT_TRUE(windows.usesCRLF);
  EXPECT_TRUE(windows.majorityCRLF);
  EXPECT_FALSE(windows.mixedLines);
  EXPECT_EQ(windows.body, "a: 1\n");
  EXPECT_EQ(windows.restore("a: 1\nb: 2\n"),
            "\xEF\xBB\xBF"
            "a: 1\r\nb: 2\r\n");

  EXPECT_TRUE(SourceText::read("a\r\nb\n").majorityCRLF);  // a tie counts as CR LF
  EXPECT_FALSE(SourceText::read("a\r\nb\nc\n").majorityCRLF);
  EXPECT_EQ(SourceText::read("a\rb\n").body, "a\rb\n");  // a lone CR is content
}

TEST(SourceText, MixedEndingsFollowTheLinesTheyBelongTo) {
  const SourceText mixed = SourceText::read("a\r\nb\nc\r\n");
  ASSERT_TRUE(mixed.mixedLines);
  EXPECT_EQ(*mixed.mixedLines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*mixed.mixedCRLF, (std::vector<bool>{true, false, true}));
  const std::pair<const char*, const char*> cases[] = {
      {"a\nb\nc\n", "a\r\nb\nc\r\n"},
      {"a\nb\nnew\nc\n", "a\r\nb\nnew\r\nc\r\n"},  // inserted: the majority's ending
      {"a\nB\nc\n", "a\r\nB\nc\r\n"},              // replaces the LF line: takes its LF
      {"a\nc\n", "a\r\nc\r\n"},
      {"a\nb\nc\nd\n", "a\r\nb\nc\r\nd\r\n"},
  };
  for (const auto& [body, restored] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(mixed.restore(body), restored);
  }
  EXPECT_EQ(SourceText::read("a\r\nb\nc").restore("a\nb\nc\nd\n"), "a\r\nb\nc\r\nd");
}

}  // namespace
}  // namespace pierwick
