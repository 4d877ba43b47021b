#include "core/git/git_text.h"

#include <cstdint>
#include <string_view>

#include "core/base/text_trim.h"
#include "core/state/atomic_write.h"

namespace pierwick::gitText {
namespace {

// A HEAD or ".git" file is one short line; anything near this size is not one.
constexpr std::uint64_t sizeLimit = 64 * 1024;

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (index + length > text.size()) {
      return false;
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    index += length;
  }
  return true;
}

std::optional<std::string> readSmallTextFile(const std::filesystem::path& path) {
  auto bytes = readRegularFile(path, sizeLimit, SymbolicLinks::resolve);
  if (!bytes || !isValidUTF8(*bytes)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::string_view trimmedOfWhitespace(std::string_view text) {
  for (;;) {
    const std::string_view spaced = trimSpaces(text);
    const std::size_t leading = leadingLineBreakLength(spaced);
    const std::size_t trailing =
        spaced.size() > leading ? trailingLineBreakLength(spaced.substr(leading)) : 0;
    if (spaced.size() == text.size() && leading == 0 && trailing == 0) {
      return text;
    }
    text = spaced.substr(leading, spaced.size() - leading - trailing);
  }
}

}  // namespace pierwick::gitText
