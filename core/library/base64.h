// Standard Base64 (RFC 4648, with padding), the text form of bytes in library records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

std::string base64Encoded(const std::vector<unsigned char>& bytes);
// The bytes of padded standard Base64 text, or nothing for any other text.
std::optional<std::vector<unsigned char>> base64Decoded(std::string_view text);

}  // namespace pierwick
