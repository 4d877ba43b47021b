// ASCII case mapping for names, schemes and keys: letters outside ASCII are left alone, and
// unlike std::tolower the result never depends on the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

}  // namespace pierwick
