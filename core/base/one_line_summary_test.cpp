// Tests of failure-output summaries: which line is kept, the URL user information removed in
// every form it takes, and the cut counted in characters a reader sees.
#include "core/base/one_line_summary.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(OneLineSummary, KeepsTheFirstNonEmptyLineTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "fallback"},
      {" \n\t\r\n  \u2028", "fallback"},
      {"\n\n   fatal: bad thing  \nsecond", "fatal: bad thing"},
      {"first\r\nsecond", "first"},
      {"\u00A0 indented\u2029next", "indented"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(oneLineSummary(text, "fallback"), expected) << text;
  }
}

TEST(OneLineSummary, RemovesTheUserInformationOfEveryURL) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fatal: https://ann:secret@github.com/acme/shop.git failed",
       "fatal: https://github.com/acme/shop.git failed"},
      {"from https://tok@a.example/x to git+ssh://u:p@b.example/y",
       "from https://a.example/x to git+ssh://b.example/y"},
      {"https://a@b@c@host.example/path", "https://host.example/path"},
      {"https://github.com/acme/shop stays", "https://github.com/acme/shop stays"},
      {"mail ann@example.com stays", "mail ann@example.com stays"},
      {"'https://u@h' and \"https://v@w\"", "'https://h' and \"https://w\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(oneLineSummary(text, ""), expected) << text;
  }
}

TEST(OneLineSummary, CutsLongLinesInCharacters) {
  std::string emoji;
  for (int index = 0; index < 300; ++index) {
    emoji += "\U0001F44D\U0001F3FD";  // one thumb with a skin tone: one character, two points
  }
  std::string expected;
  for (int index = 0; index < 200; ++index) {
    expected += "\U0001F44D\U0001F3FD";
  }
  EXPECT_EQ(oneLineSummary(emoji, ""), expected);
  EXPECT_EQ(oneLineSummary(std::string(300, 'x'), ""), std::string(200, 'x'));
  EXPECT_EQ(oneLineSummary(std::string(200, 'x'), ""), std::string(200, 'x'));
}

}  // namespace
}  // namespace pierwick
