#include "core/base/utf8.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(ValidUTF8, AcceptsExactlyTheWellFormedSequences) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("nul\0inside", 10), true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},      // U+20AC
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last
      {"\xEF\xBF\xBE", true},      // U+FFFE: a noncharacter, still UTF-8
      {"\xFF", false},
      {"\x80", false},              // a continuation byte alone
      {"\xC0\xAF", false},          // overlong "/"
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},  // cut short
      {"\xE2\x82x", false},
      {"a\xC3", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(isValidUTF8(text), valid) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace pierwick
