#include "core/library/library_text_rules.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Text = std::optional<std::string>;

std::string letters(std::size_t count) { return std::string(count, 'a'); }

TEST(LibraryTextRulesTest, CleanText) {
  struct Case {
    Text given;
    Text stored;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t \r\n", std::nullopt},
      {"  Two words\non two lines \n", "Two words\non two lines"},
      {letters(100), letters(80)},
      {letters(79) + " tail", letters(79)},  // the cut ends on a space, trimmed again
      {"\u00e9" + letters(79) + "zz", "\u00e9" + letters(79)},
      // A flag is two code points but one character.
      {std::string(40, 'x') + "\U0001F1EB\U0001F1F7" + std::string(40, 'y'),
       std::string(40, 'x') + "\U0001F1EB\U0001F1F7" + std::string(39, 'y')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanText(c.given), c.stored) << c.given.value_or("<none>");
  }
}

TEST(LibraryTextRulesTest, CleanTagsTrimsLowersAndKeepsFirstOccurrences) {
  EXPECT_EQ(cleanTags({" Web ", "web", "", "API"}), (std::vector<std::string>{"web", "api"}));
  EXPECT_EQ(cleanTags({"\u00c9T\u00c9", "\u00e9t\u00e9", "Stra\u00dfe"}),
            (std::vector<std::string>{"\u00e9t\u00e9", "stra\u00dfe"}));
  // Full lower-casing: a capital I with a dot becomes i and a combining dot.
  EXPECT_EQ(cleanTags({"\u0130"}), (std::vector<std::string>{"i\u0307"}));
  EXPECT_EQ(cleanTags({" \n", "\t"}), std::vector<std::string>{});
}

TEST(LibraryTextRulesTest, CleanWorktreeNote) {
  struct Case {
    Text given;
    Text stored;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"\n \t\u2003", std::nullopt},
      {"one\n\ttwo   three", "one two three"},
      {letters(100), letters(80)},
      {letters(79) + " b", letters(79)},  // cut on the joining space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanWorktreeNote(c.given), c.stored) << c.given.value_or("<none>");
  }
}

TEST(LibraryTextRulesTest, SummaryExcerpt) {
  const std::string eighty = letters(39) + " " + letters(40);
  struct Case {
    std::string given;
    Text excerpt;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"A  tool\nfor   people", "A tool for people"},
      {eighty, eighty},
      {eighty + "b", letters(39) + "\u2026"},
      {letters(100), letters(79) + "\u2026"},
      // Punctuation and symbols at the cut's ends go too.
      {"\u00bb" + letters(60) + "!, " + letters(30), letters(60) + "\u2026"},
      {letters(60) + " +++ " + letters(30), letters(60) + "\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryExcerpt(c.given), c.excerpt) << c.given;
  }
}

}  // namespace
}  // namespace pierwick
