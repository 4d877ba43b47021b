// oneLineSummary: what a one-line message keeps of a tool's failure output (git, gh, an audit's
// stored output): its first non-empty line, trimmed, with the user name, password or token of
// every URL in it removed, cut to 200 characters as a reader counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pierwick {

inline constexpr std::size_t oneLineSummaryLength = 200;

// `fallback` when `text` has no line with anything but white space in it.
std::string oneLineSummary(std::string_view text, std::string_view fallback);

// `line` with every "scheme://userinfo@" made "scheme://"; the user information runs greedily up
// to the last "@" before any "/", white space or quote.
std::string withoutURLUserInfo(std::string_view line);

}  // namespace pierwick
