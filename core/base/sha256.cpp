#include "core/base/sha256.h"

#include <cassert>

#include <openssl/evp.h>

namespace pierwick {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(static_cast<std::size_t>(length) * 2);
  for (unsigned int index = 0; index < length; ++index) {
    hex.push_back(hexDigits[digest[index] >> 4]);
    hex.push_back(hexDigits[digest[index] & 0x0f]);
  }
  return hex;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // Only allocation can fail here, which the engine treats as fatal everywhere.
  const bool started =
      context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  assert(started && "SHA-256 could not be set up");
  (void)started;
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  return digest;
}

std::vector<std::string> lowercaseHexPairs(const Sha256Digest& digest) {
  std::vector<std::string> pairs;
  pairs.reserve(digest.size());
  for (const unsigned char byte : digest) {
    pairs.push_back(std::string{hexDigits[byte >> 4], hexDigits[byte & 0x0f]});
  }
  return pairs;
}

}  // namespace pierwick
