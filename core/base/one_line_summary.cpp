#include "core/base/one_line_summary.h"

#include <cstdlib>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/text_trim.h"

namespace pierwick {
namespace {

const icu::RegexPattern& userInfoPattern() {
  // Compiled once; a pattern is shared freely between threads, only matchers are not.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/\s'"]+@)"), 0, where,
        status));
    if (U_FAILURE(status)) {
      std::abort();
    }
    return compiled;
  }();
  return *pattern;
}

// The first `count` grapheme clusters of `text`.
icu::UnicodeString firstCharacters(const icu::UnicodeString& text, std::size_t count) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    return text;
  }
  characters->setText(text);
  std::int32_t end = characters->first();
  for (std::size_t taken = 0; taken < count; ++taken) {
    const std::int32_t next = characters->next();
    if (next == icu::BreakIterator::DONE) {
      return text;
    }
    end = next;
  }
  return icu::UnicodeString(text, 0, end);
}

std::string_view firstNonEmptyLine(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    while (length < text.size() && leadingLineBreakLength(text.substr(length)) == 0) {
      ++length;
    }
    const std::string_view line = trimSpaces(text.substr(0, length));
    if (!line.empty()) {
      return line;
    }
    text.remove_prefix(length);
    text.remove_prefix(leadingLineBreakLength(text));
  }
  return {};
}

}  // namespace

std::string withoutURLUserInfo(std::string_view line) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(line.data(), static_cast<std::int32_t>(line.size())));
  const std::unique_ptr<icu::RegexMatcher> matcher(userInfoPattern().matcher(input, status));
  std::string result;
  if (U_FAILURE(status)) {
    return result;
  }
  matcher->replaceAll(icu::UnicodeString::fromUTF8("$1"), status).toUTF8String(result);
  return result;
}

std::string oneLineSummary(std::string_view text, std::string_view fallback) {
  const std::string_view line = firstNonEmptyLine(text);
  if (line.empty()) {
    return std::string(fallback);
  }
  const std::string cleaned = withoutURLUserInfo(line);
  std::string result;
  firstCharacters(icu::UnicodeString::fromUTF8(cleaned), oneLineSummaryLength).toUTF8String(result);
  return result;
}

}  // namespace pierwick
