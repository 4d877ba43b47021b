// The one rule every writer of YAML text follows for a string: plain when that reads back as the
// same string, else double-quoted. The configuration writer lets non-ASCII text stay plain; the
// proposal emitter and others pass allowNonASCII false.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pierwick::YAMLEmitter {

// The words YAML 1.1 readers take for booleans or null, compared lower-cased.
inline constexpr std::array<std::string_view, 10> reservedWords = {
    "y", "n", "yes", "no", "on", "off", "true", "false", "null", "~"};

// True when `text` may stand as a plain scalar: it starts with a letter, mark, digit or one of
// "_./$", holds no indicator, control character or reserved word, and does not look like a
// number.
bool isPlainSafe(std::string_view text, bool allowNonASCII);

// True when `text` holds a non-ASCII scalar that rules out a plain scalar: any of them unless
// allowed, else C1 controls, line and paragraph separators, white space, U+FEFF and the two
// scalars no YAML reader accepts raw (U+FFFE, U+FFFF).
bool hasUnsafeNonASCII(std::string_view text, bool allowNonASCII);

// The JSON string form of `text` with "/" left alone. Beyond JSON's escapes, DEL, C1, U+2028,
// U+2029, U+FEFF, U+FFFE and U+FFFF are escaped: written raw, a YAML reader refuses them or
// reads them as line breaks.
std::string doubleQuoted(std::string_view text);

}  // namespace pierwick::YAMLEmitter
