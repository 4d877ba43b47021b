#include "core/config/unicode_text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace pierwick {
namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    return text;
  }
  icu::UnicodeString normal = normalizer->normalize(text, status);
  return U_FAILURE(status) ? text : normal;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The length of the ASCII grapheme cluster at `at`: only CR LF joins two ASCII characters.
std::size_t asciiClusterLength(std::string_view text, std::size_t at) {
  return text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
}

// Each grapheme cluster of the text, in canonical composed form.
std::vector<icu::UnicodeString> clusters(std::string_view text) {
  std::vector<icu::UnicodeString> result;
  if (isASCII(text)) {
    for (std::size_t i = 0; i < text.size(); i += asciiClusterLength(text, i)) {
      result.push_back(icu::UnicodeString::fromUTF8(
          icu::StringPiece(text.data() + i, static_cast<int32_t>(asciiClusterLength(text, i)))));
    }
    return result;
  }
  const icu::UnicodeString whole = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    for (int32_t i = 0; i < whole.length();) {
      const int32_t start = i;
      i = whole.moveIndex32(i, 1);
      result.push_back(whole.tempSubStringBetween(start, i));
    }
    return result;
  }
  breaks->setText(whole);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
    result.push_back(nfc(whole.tempSubStringBetween(start, end)));
    start = end;
  }
  return result;
}

bool isBlankCodePoint(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isPunctuationOrSymbol(UChar32 c) {
  const auto mask = U_MASK(u_charType(c));
  return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool isWhitespacePunctuationOrSymbol(UChar32 c) {
  return u_isUWhiteSpace(c) || isPunctuationOrSymbol(c);
}

bool isUnicodeWhitespace(UChar32 c) { return u_isUWhiteSpace(c); }

// The text without the leading and trailing code points `matches` accepts; ill-formed bytes end
// the trim.
std::string_view trimmedWhere(std::string_view text, bool (*matches)(UChar32)) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !matches(c)) {
      break;
    }
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !matches(c)) {
      break;
    }
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The byte offset after the first `count` grapheme clusters of UTF-8 `text` (its length when it
// has fewer), and how many clusters lie before it.
std::pair<std::size_t, std::size_t> graphemeBoundary(std::string_view text, std::size_t count) {
  if (isASCII(text)) {
    std::size_t seen = 0;
    std::size_t offset = 0;
    for (; offset < text.size() && seen < count; ++seen) {
      offset += asciiClusterLength(text, offset);
    }
    return {offset, seen};
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    utext_close(utext);
    // Without ICU's rules each byte counts as a character.
    const std::size_t cut = std::min(count, text.size());
    return {cut, cut};
  }
  breaks->setText(utext, status);
  std::size_t seen = 0;
  std::size_t offset = 0;
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE && seen < count;
       end = breaks->next()) {
    offset = static_cast<std::size_t>(end);
    ++seen;
  }
  breaks.reset();
  utext_close(utext);
  return {offset, seen};
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) {
    return true;
  }
  if (isASCII(a) && isASCII(b)) {
    return false;
  }
  return nfc(unicode(a)) == nfc(unicode(b));
}

std::string canonicalForm(std::string_view text) {
  if (isASCII(text)) {
    return std::string(text);
  }
  std::string result;
  nfc(unicode(text)).toUTF8String(result);
  return result;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::vector<icu::UnicodeString> left = clusters(a);
  const std::vector<icu::UnicodeString> right = clusters(b);
  if (left.empty()) {
    return right.size();
  }
  if (right.empty()) {
    return left.size();
  }
  std::vector<std::size_t> previous(right.size() + 1);
  std::vector<std::size_t> current(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j) {
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[right.size()];
}

bool isBlank(std::string_view text) { return trimmedBlanks(text).empty(); }

std::string_view trimmedBlanks(std::string_view text) {
  return trimmedWhere(text, isBlankCodePoint);
}

std::optional<std::size_t> lowercasedInto(std::string_view text, std::span<char> buffer) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // ICU copies ill-formed bytes through unchanged; refuse them instead of passing them on.
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return std::nullopt;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written =
      icu::CaseMap::utf8ToLower("", 0, text.data(), length, buffer.data(),
                                static_cast<int32_t>(buffer.size()), nullptr, status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(written);
}

std::size_t graphemeCount(std::string_view text) {
  return graphemeBoundary(text, text.size()).second;
}

std::string_view firstGraphemes(std::string_view text, std::size_t count) {
  return text.substr(0, graphemeBoundary(text, count).first);
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    // Full lower-casing in the root locale maps ASCII to ASCII letter by letter.
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return result;
  }
  std::string result;
  icu::UnicodeString whole = unicode(text);
  whole.toLower(icu::Locale::getRoot());
  whole.toUTF8String(result);
  return result;
}

std::string_view trimmedWhitespace(std::string_view text) {
  return trimmedWhere(text, isUnicodeWhitespace);
}

std::string_view trimmedWhitespacePunctuationAndSymbols(std::string_view text) {
  return trimmedWhere(text, isWhitespacePunctuationOrSymbol);
}

std::vector<std::string_view> whitespaceSeparatedWords(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t wordStart = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (start > wordStart) {
        words.push_back(text.substr(static_cast<std::size_t>(wordStart),
                                    static_cast<std::size_t>(start - wordStart)));
      }
      wordStart = i;
    }
  }
  if (length > wordStart) {
    words.push_back(text.substr(static_cast<std::size_t>(wordStart)));
  }
  return words;
}

}  // namespace pierwick
