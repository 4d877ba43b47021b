#include "core/detect/detect_pattern.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pierwick {
namespace {

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

}  // namespace

DetectPattern::DetectPattern(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  pattern_.reset(icu::RegexPattern::compile(unicodeOf(pattern), 0, status));
  if (U_FAILURE(status) || !pattern_) {
    std::fprintf(stderr, "the detection pattern %.*s does not compile: %s\n",
                 static_cast<int>(pattern.size()), pattern.data(), u_errorName(status));
    std::abort();
  }
}

DetectPattern::~DetectPattern() = default;

std::optional<std::vector<std::string>> DetectPattern::firstMatch(std::string_view text) const {
  const icu::UnicodeString input = unicodeOf(text);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) {
    return std::nullopt;
  }
  std::vector<std::string> groups;
  for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
    groups.push_back(utf8Of(matcher->group(group, status)));
  }
  return groups;
}

std::vector<std::string> DetectPattern::allMatches(std::string_view text, int group) const {
  const icu::UnicodeString input = unicodeOf(text);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
  std::vector<std::string> found;
  while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
    found.push_back(utf8Of(matcher->group(group, status)));
  }
  return found;
}

bool DetectPattern::matchesWhole(std::string_view text) const {
  const icu::UnicodeString input = unicodeOf(text);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
  return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

std::string DetectPattern::escaped(std::string_view text) {
  // A backslash before any character other than a letter or a digit makes it literal in ICU.
  std::string pattern;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80 && !std::isalnum(code)) {
      pattern += '\\';
    }
    pattern += byte;
  }
  return pattern;
}

}  // namespace pierwick
