// SHA-256 as 64 lower-case hexadecimal digits: the form of every fingerprint and revision hash.
// Sha256 feeds a digest piece by piece, for hashes taken over a stream of lines rather than one
// text built first.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace pierwick {

std::string sha256Hex(std::string_view bytes);

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest finish();

private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// Each byte as two lower-case hexadecimal digits ("0a", never "a"), in byte order.
std::vector<std::string> lowercaseHexPairs(const Sha256Digest& digest);

}  // namespace pierwick
