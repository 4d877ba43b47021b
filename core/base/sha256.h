// SHA-256 as 64 lower-case hexadecimal digits: the form of every fingerprint and revision hash.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

std::string sha256Hex(std::string_view bytes);

}  // namespace pierwick
