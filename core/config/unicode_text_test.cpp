#include "core/config/unicode_text.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(UnicodeText, GraphemesAreWhatAReaderSeesAsOneCharacter) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},
      {"\n\r", 2},
      {"e\u0301", 1},                                     // a combining accent joins its letter
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined by ZWJ
      {"\U0001F1E9\U0001F1EA", 1},                        // a flag: two regional indicators
      {"\u0915\u094D\u0937", 1},                          // a Devanagari conjunct
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(graphemeCount(text), count) << text;
    EXPECT_EQ(firstGraphemes(text, count), text) << text;
  }
  EXPECT_EQ(firstGraphemes("e\u0301x", 1), "e\u0301");
  EXPECT_EQ(firstGraphemes("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(firstGraphemes("abc", 0), "");
}

// ASCII takes a shortcut past ICU; a non-ASCII tail sends the same text through ICU, which must
// agree with the shortcut on the ASCII part.
TEST(UnicodeText, TheASCIIShortcutAgreesWithICU) {
  const std::array<std::string, 7> asciiTexts = {
      "",
      "plain words",
      "a\r\nb",
      "\r\r\n\n",
      "tab\there",
      std::string("nul\0bel\a", 8),
      "MiXeD Case 42",
  };
  for (const std::string& text : asciiTexts) {
    const std::string withTail = text + "\u00C9";
    const std::size_t count = graphemeCount(text);
    EXPECT_EQ(graphemeCount(withTail), count + 1) << text;
    EXPECT_EQ(firstGraphemes(withTail, count), text) << text;
    EXPECT_EQ(lowercased(withTail), lowercased(text) + "\u00E9") << text;
  }
}

TEST(UnicodeText, LowerCaseIsTheRootLocalesFullMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"Web API", "web api"},
      {"\u00C4RGER", "\u00E4rger"},
      {"\u0130", "i\u0307"},  // dotted capital I becomes two code points
      {"\u1E9E", "\u00DF"},   // capital sharp s
      {"I", "i"},             // never the Turkish dotless i
  };
  for (const auto& [text, lower] : cases) {
    EXPECT_EQ(lowercased(text), lower) << text;
    std::array<char, 32> buffer{};
    const std::optional<std::size_t> length = lowercasedInto(text, buffer);
    ASSERT_TRUE(length) << text;
    EXPECT_EQ(std::string_view(buffer.data(), *length), lower) << text;
  }
  std::array<char, 8> buffer{};
  EXPECT_EQ(lowercasedInto("\xC3", buffer), std::nullopt);
  EXPECT_EQ(lowercasedInto("ABCDEFGHIJ", buffer), std::nullopt);
}

TEST(UnicodeText, CanonicallyEquivalentTextsAreEqual) {
  EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_FALSE(canonicallyEqual("cafe", "caf\u00E9"));
  EXPECT_EQ(canonicalForm("cafe\u0301"), "caf\u00E9");
  EXPECT_EQ(canonicalForm("plain"), "plain");
}

TEST(UnicodeText, EditDistanceCountsGraphemeClusters) {
  const std::tuple<std::string, std::string, std::size_t> cases[] = {
      {"kitten", "sitting", 3},
      {"ab", "ba", 2},
      {"", "abc", 3},
      {"caf\u00E9", "cafe\u0301", 0},
      {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", 1},
  };
  for (const auto& [a, b, distance] : cases) {
    EXPECT_EQ(editDistance(a, b), distance) << a << " / " << b;
  }
}

TEST(UnicodeText, TrimsAndSplits) {
  EXPECT_EQ(trimmedBlanks("\t\u3000 name \u00A0"), "name");
  EXPECT_EQ(trimmedBlanks("\nname"), "\nname");  // a line break is not blank
  EXPECT_TRUE(isBlank(" \t\u2003"));
  EXPECT_FALSE(isBlank(" \n"));
  EXPECT_EQ(trimmedWhitespace("\n\u2028 a b \r\n"), "a b");
  EXPECT_EQ(trimmedWhitespacePunctuationAndSymbols("\u00AB Hi! \u00BB \u2192"), "Hi");
  EXPECT_EQ(whitespaceSeparatedWords("  one\u00A0two\n\nthree "),
            (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_EQ(trimmedWhitespace("\xFF "), "\xFF");  // ill-formed bytes end the trim
}

}  // namespace
}  // namespace pierwick
