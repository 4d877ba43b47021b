#include "core/base/uuid.h"

#include <cstring>

#include <openssl/rand.h>

#include "core/base/pierwick_error.h"

namespace pierwick {
namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

std::optional<std::uint8_t> hexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return std::nullopt;
}

std::string text(const Uuid::Bytes& bytes, const char* digits) {
  std::string result;
  result.reserve(textLength);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10) {
      result.push_back('-');
    }
    result.push_back(digits[bytes[index] >> 4]);
    result.push_back(digits[bytes[index] & 0x0f]);
  }
  return result;
}

}  // namespace

Uuid Uuid::random() {
  Bytes bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw PierwickError(PierwickError::Code::ioError, "could not read random bytes for a UUID");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != textLength) {
    return std::nullopt;
  }
  Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (isHyphenPosition(index)) {
      if (text[index] != '-') {
        return std::nullopt;
      }
      continue;
    }
    const std::optional<std::uint8_t> value = hexValue(text[index]);
    if (!value) {
      return std::nullopt;
    }
    bytes[nibble / 2] =
        static_cast<std::uint8_t>(bytes[nibble / 2] | (*value << (nibble % 2 ? 0 : 4)));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::lowercaseText() const { return text(bytes_, "0123456789abcdef"); }

std::string Uuid::uppercaseText() const { return text(bytes_, "0123456789ABCDEF"); }

}  // namespace pierwick

std::size_t std::hash<pierwick::Uuid>::operator()(const pierwick::Uuid& uuid) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, uuid.bytes().data(), sizeof high);
  std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
  return std::hash<std::uint64_t>{}(high ^ (low * 0x9e3779b97f4a7c15ULL));
}
