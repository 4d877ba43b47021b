// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The one test of it for
// the engine: file texts, git's files and JSON strings all ask the same question.
#pragma once

#include <string_view>

namespace pierwick {

bool isValidUTF8(std::string_view text);

}  // namespace pierwick
