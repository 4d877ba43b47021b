#include "core/editing/yaml_scalar_quoting.h"

#include <gtest/gtest.h>

#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

TEST(IsPlainSafe, AcceptsCommandsAndRefusesWhatReadsBackOtherwise) {
  for (const char* text : {"npm run dev", "./api", "http://localhost:3000", "docker compose up web",
                           "release-1.2", "$HOME/bin", "_x", "a:b"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(YAMLEmitter::isPlainSafe(text, false));
  }
  for (const char* text :
       {"",          "8000",       "1.5",          "1_000",  "1e3",  "12:30",
        "0x1F",      "0o7",        "yes",          "No",     "NULL", "~",
        "-p",        "#tag",       "my app: demo", "a #b",   "key:", "trailing ",
        "tab\there", "two\nlines", "cr\rx",        "a,b",    "a&b",  "a*b",
        "a!b",       "a|b",        "a>b",          "a%b",    "a@b",  "a`b",
        "a{b",       "a}b",        "a[b",          "a]b",    "it's", "say \"hi\"",
        "bell\x07",  "nul\x01x",   "del\x7f",      "esc\x1b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(YAMLEmitter::isPlainSafe(text, true));
  }
}

TEST(IsPlainSafe, NonASCIIOnlyWhereAllowedAndHarmless) {
  EXPECT_FALSE(YAMLEmitter::isPlainSafe("café", false));
  EXPECT_TRUE(YAMLEmitter::isPlainSafe("café", true));
  for (const char* text :
       {"a\u00A0b", "a\u2028b", "a\u2029b", "a\uFEFFb", "a\u0085b", "a\uFFFEb", "a\u3000b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(YAMLEmitter::isPlainSafe(text, true));
  }
}

TEST(DoubleQuoted, EscapesEverythingAReaderWouldRefuseOrChange) {
  EXPECT_EQ(YAMLEmitter::doubleQuoted("a/b \"c\" \\"), "\"a/b \\\"c\\\" \\\\\"");
  EXPECT_EQ(YAMLEmitter::doubleQuoted("t\tn\nx\x01"), "\"t\\tn\\nx\\u0001\"");
  EXPECT_EQ(YAMLEmitter::doubleQuoted("é"), "\"é\"");
  // Each of these written raw is refused by libyaml or read back as something else.
  for (const char* text : {"\x7f", "\u0085", "\u0080", "\u2028", "\u2029", "\uFEFF", "\uFFFE",
                           "\uFFFF", "a \u2028 b", "\r\n"}) {
    SCOPED_TRACE(text);
    const std::string quoted = YAMLEmitter::doubleQuoted(text);
    EXPECT_EQ(parsed("k: " + quoted + "\n"), mapOf({{"k", str(text)}}));
  }
}

}  // namespace
}  // namespace pierwick
