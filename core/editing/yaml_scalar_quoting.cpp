#include "core/editing/yaml_scalar_quoting.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/config/unicode_text.h"
#include "core/editing/unicode_scalars.h"

namespace pierwick::YAMLEmitter {
namespace {

bool isAlphanumeric(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) &
          (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isHorizontalSpace(char32_t scalar) {
  return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isControl(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0); }

bool looksLikeNumber(std::string_view text) {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            "^[0-9:._+-]+$|^[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?$|^0[xo]"),
        0, error, status));
  }();
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

bool containsIndicator(std::string_view text) {
  static constexpr std::string_view substrings[] = {": ", " #", "\"", "'",  "{",  "}", "[",
                                                    "]",  ",",  "&",  "*",  "!",  "|", ">",
                                                    "%",  "@",  "`",  "\t", "\n", "\r"};
  return std::any_of(std::begin(substrings), std::end(substrings),
                     [&](std::string_view part) { return text.find(part) != text.npos; });
}

bool isReservedWord(std::string_view text) {
  const std::string lower = lowercased(text);
  return std::find(reservedWords.begin(), reservedWords.end(), lower) != reservedWords.end();
}

}  // namespace

bool hasUnsafeNonASCII(std::string_view text, bool allowNonASCII) {
  for (const char32_t scalar : decodeUTF8(text)) {
    if (scalar < 0x80) {
      continue;
    }
    if (!allowNonASCII || scalar < 0xA0 || scalar == 0x2028 || scalar == 0x2029 ||
        scalar == 0xFEFF || scalar == 0xFFFE || scalar == 0xFFFF ||
        u_isUWhiteSpace(static_cast<UChar32>(scalar)) ||
        u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR) {
      return true;
    }
  }
  return false;
}

bool isPlainSafe(std::string_view text, bool allowNonASCII) {
  if (text.empty()) {
    return false;
  }
  const std::u32string scalars = decodeUTF8(text);
  const char32_t first = scalars.front();
  if (!isAlphanumeric(first) && std::u32string_view(U"_./$").find(first) == std::u32string::npos) {
    return false;
  }
  const char32_t last = scalars.back();
  if (last == U':' || isHorizontalSpace(last)) {
    return false;
  }
  // Any control character: a raw one is refused by YAML readers or changes the text read.
  if (containsIndicator(text) || std::any_of(scalars.begin(), scalars.end(), isControl)) {
    return false;
  }
  return !isReservedWord(text) && !looksLikeNumber(text) && !hasUnsafeNonASCII(text, allowNonASCII);
}

std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char32_t scalar : decodeUTF8(text)) {
    switch (scalar) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (isControl(scalar) || scalar == 0x2028 || scalar == 0x2029 || scalar == 0xFEFF ||
        scalar == 0xFFFE || scalar == 0xFFFF) {
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(scalar));
    } else {
      appendUTF8(out, scalar);
    }
  }
  out += '"';
  return out;
}

}  // namespace pierwick::YAMLEmitter
