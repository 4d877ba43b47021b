// ToolVersion: a tool's version as numbers only (18.17.1), read strictly from a text meant to be a
// version or leniently from a tool's output, and ordered with missing components counting as 0,
// so 1.2 equals 1.2.0 and 1.10 follows 1.9. Components are signed 64-bit: a group too large for
// one is left out rather than wrapped.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct ToolVersion {
  std::vector<std::int64_t> components;

  // A text that is meant to be a version: trimmed, one leading "v" or "V" dropped, cut before the
  // first "-" or "+", then one to four dot-separated runs of digits and nothing else.
  static std::optional<ToolVersion> parseExact(std::string_view text);
  // The first one to four dot-separated runs of digits anywhere in `text` (a tool's output).
  static std::optional<ToolVersion> parse(std::string_view text);

  // The smallest version above every version that begins with the first max(precision, 1)
  // components (missing ones as 0). None when the last of them is already the largest 64-bit
  // value: there is no next version, and callers leave that bound out.
  std::optional<ToolVersion> bumped(std::size_t precision) const;
  // "18.17.1": the components as read, so 18.0 stays 18.0.
  std::string description() const;

  std::strong_ordering operator<=>(const ToolVersion& other) const;
  bool operator==(const ToolVersion& other) const;
};

void to_json(json& value, const ToolVersion& version);
void from_json(const json& value, ToolVersion& version);

// `text` without space separators, tabs and line breaks at its ends.
std::string_view trimmedOfBreaks(std::string_view text);
// Splits `text` at the whitespace (line breaks included) between its pieces, empty pieces dropped.
std::vector<std::string_view> whitespaceTokens(std::string_view text);

}  // namespace pierwick

template <>
struct std::hash<pierwick::ToolVersion> {
  // Trailing zeros are left out so that equal versions hash equally.
  std::size_t operator()(const pierwick::ToolVersion& version) const noexcept;
};
