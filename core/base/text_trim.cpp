#include "core/base/text_trim.h"

#include <array>

namespace pierwick {
namespace {

// Space separators (as UTF-8) and the tab; line breaks are not white space here.
std::size_t whiteSpaceLengthAt(std::string_view text, std::size_t index) {
  static constexpr std::array<std::string_view, 18> spaces = {
      " ",      "\t",     "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
  for (const std::string_view space : spaces) {
    if (text.substr(index).starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

constexpr std::array<std::string_view, 3> multiByteBreaks = {"\u0085", "\u2028", "\u2029"};

bool isSingleByteBreak(char byte) {
  return byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

}  // namespace

std::size_t leadingLineBreakLength(std::string_view text) {
  if (!text.empty() && isSingleByteBreak(text.front())) {
    return 1;
  }
  for (const std::string_view lineBreak : multiByteBreaks) {
    if (text.starts_with(lineBreak)) {
      return lineBreak.size();
    }
  }
  return 0;
}

std::size_t trailingLineBreakLength(std::string_view text) {
  if (!text.empty() && isSingleByteBreak(text.back())) {
    return 1;
  }
  for (const std::string_view lineBreak : multiByteBreaks) {
    if (text.ends_with(lineBreak)) {
      return lineBreak.size();
    }
  }
  return 0;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = whiteSpaceLengthAt(text, 0);
    if (length == 0) {
      break;
    }
    text.remove_prefix(length);
  }
  // From the end: cut after the last byte that does not begin white space.
  std::size_t index = 0;
  std::size_t lastNonSpace = 0;
  while (index < text.size()) {
    const std::size_t length = whiteSpaceLengthAt(text, index);
    if (length == 0) {
      ++index;
      lastNonSpace = index;
    } else {
      index += length;
    }
  }
  return text.substr(0, lastNonSpace);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    const std::size_t lineBreak = leadingLineBreakLength(text.substr(index));
    if (lineBreak == 0) {
      ++index;
      continue;
    }
    if (index > start) {
      lines.push_back(text.substr(start, index - start));
    }
    index += lineBreak;
    start = index;
  }
  if (index > start) {
    lines.push_back(text.substr(start, index - start));
  }
  return lines;
}

}  // namespace pierwick
