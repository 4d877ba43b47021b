#include "core/base/sha256.h"

#include <array>

#include <openssl/evp.h>

namespace pierwick {

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(static_cast<std::size_t>(length) * 2);
  for (unsigned int index = 0; index < length; ++index) {
    hex.push_back(digits[digest[index] >> 4]);
    hex.push_back(digits[digest[index] & 0x0f]);
  }
  return hex;
}

}  // namespace pierwick
