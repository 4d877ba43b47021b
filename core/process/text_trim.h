// trimSpaces: a text without the space separators (Unicode Zs, as UTF-8) and tabs at its ends.
// Line breaks are not trimmed: command lines and env-file lines treat them as content.
#pragma once

#include <string_view>

namespace pierwick {

std::string_view trimSpaces(std::string_view text);

}  // namespace pierwick
