#include "core/notes/markdown_syntax.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pierwick::MarkdownSyntax {

namespace {

// Compiled once, on first use; the patterns are fixed, so a failure is a programming error.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
  if (U_FAILURE(status) || !compiled) {
    std::fprintf(stderr, "the Markdown pattern %s does not compile: %s\n", pattern,
                 u_errorName(status));
    std::abort();
  }
  return compiled;
}

const icu::RegexPattern& headingPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern =
      compile(R"(^[ ]{0,3}(#{1,6})(?:[ \t]+|$))");
  return *pattern;
}

const icu::RegexPattern& thematicBreakPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern =
      compile(R"(^[ ]{0,3}(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$)");
  return *pattern;
}

// The line without horizontal white space (spaces, tabs and the other space separators) at
// either end.
icu::UnicodeString trimmedOfBlanks(std::string_view line) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isblank(text.char32At(start))) {
    start = text.moveIndex32(start, 1);
  }
  while (end > start && u_isblank(text.char32At(text.moveIndex32(end, -1)))) {
    end = text.moveIndex32(end, -1);
  }
  return icu::UnicodeString(text, start, end - start);
}

}  // namespace

std::optional<Heading> heading(std::string_view line) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(headingPattern().matcher(text, status));
  if (U_FAILURE(status) || !matcher->find(status)) {
    return std::nullopt;
  }
  const int32_t hashes = matcher->end(1, status) - matcher->start(1, status);
  const int32_t length = matcher->end(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return Heading{hashes, length};
}

bool isThematicBreak(std::string_view line) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(thematicBreakPattern().matcher(text, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

std::optional<char> fenceOpener(std::string_view line) {
  const icu::UnicodeString rest = trimmedOfBlanks(line);
  for (const char16_t fence : {u'`', u'~'}) {
    if (rest.length() >= 3 && rest[0] == fence && rest[1] == fence && rest[2] == fence) {
      return static_cast<char>(fence);
    }
  }
  return std::nullopt;
}

bool isFenceCloser(std::string_view line, char fence) {
  const icu::UnicodeString rest = trimmedOfBlanks(line);
  if (rest.length() < 3) {
    return false;
  }
  for (int32_t index = 0; index < rest.length(); ++index) {
    if (rest[index] != static_cast<char16_t>(static_cast<unsigned char>(fence))) {
      return false;
    }
  }
  return true;
}

}  // namespace pierwick::MarkdownSyntax
