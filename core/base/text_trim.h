// Trimming of UTF-8 text. trimSpaces takes the space separators (Unicode Zs) and tabs at the
// ends of a text, not its line breaks: command lines and env-file lines treat them as content.
// Those who do trim line breaks find them with the two lengths below.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pierwick {

std::string_view trimSpaces(std::string_view text);

// The length in bytes of the line break that begins (ends) `text`, or 0. Line breaks are line
// feed, vertical tab, form feed, carriage return, next line, line separator and paragraph
// separator.
std::size_t leadingLineBreakLength(std::string_view text);
std::size_t trailingLineBreakLength(std::string_view text);

// The lines of `text`, cut at every line break above (so a CR LF pair ends one line), empty lines
// dropped. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace pierwick
