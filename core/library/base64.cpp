#include "core/library/base64.h"

#include <cstdint>

namespace pierwick {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const std::size_t found = alphabet.find(c);
  return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

}  // namespace

std::string base64Encoded(const std::vector<unsigned char>& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t available = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (available > 1) {
      group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    }
    if (available > 2) {
      group |= bytes[i + 2];
    }
    for (std::size_t digit = 0; digit < 4; ++digit) {
      text += digit <= available ? alphabet[(group >> (18 - 6 * digit)) & 0x3F] : '=';
    }
  }
  return text;
}

std::optional<std::vector<unsigned char>> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    std::uint32_t group = 0;
    for (std::size_t digit = 0; digit < 4; ++digit) {
      const char c = text[i + digit];
      if (c == '=' && last && digit >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int value = sextet(c);
      if (value < 0 || padding > 0) {
        return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) {
      bytes.push_back(static_cast<unsigned char>(group >> 8));
    }
    if (padding < 1) {
      bytes.push_back(static_cast<unsigned char>(group));
    }
  }
  return bytes;
}

}  // namespace pierwick
