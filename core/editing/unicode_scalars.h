// UTF-8 text as Unicode scalars and back: the editor counts every position in scalars. Bytes
// that are not UTF-8 become U+FFFD, so decoding never fails.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

std::u32string decodeUTF8(std::string_view text);
void appendUTF8(std::string& out, char32_t scalar);
std::string encodeUTF8(std::u32string_view scalars);

}  // namespace pierwick
