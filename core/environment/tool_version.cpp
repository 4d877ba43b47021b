#include "core/environment/tool_version.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/text_trim.h"

namespace pierwick {
namespace {

bool isDigit(char character) { return character >= '0' && character <= '9'; }

std::size_t digitRunEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && isDigit(text[from])) {
    ++from;
  }
  return from;
}

// The length of the version pattern's match at the start of `text` (digits, then up to three
// groups of a dot and digits), or 0 when `text` does not start with a digit.
std::size_t patternMatchLength(std::string_view text) {
  std::size_t end = digitRunEnd(text, 0);
  if (end == 0) {
    return 0;
  }
  for (int group = 0; group < 3; ++group) {
    if (end + 1 >= text.size() || text[end] != '.' || !isDigit(text[end + 1])) {
      break;
    }
    end = digitRunEnd(text, end + 1);
  }
  return end;
}

// The pieces of a matched text, each read as a 64-bit integer; too large ones are left out.
ToolVersion versionOfMatch(std::string_view match) {
  ToolVersion version;
  std::size_t start = 0;
  while (start <= match.size()) {
    std::size_t dot = match.find('.', start);
    if (dot == std::string_view::npos) {
      dot = match.size();
    }
    std::int64_t component = 0;
    const char* first = match.data() + start;
    const char* last = match.data() + dot;
    const auto [end, error] = std::from_chars(first, last, component);
    if (error == std::errc() && end == last) {
      version.components.push_back(component);
    }
    start = dot + 1;
  }
  if (version.components.empty()) {
    version.components.push_back(0);
  }
  return version;
}

std::int64_t componentAt(const ToolVersion& version, std::size_t index) {
  return index < version.components.size() ? version.components[index] : 0;
}

bool isWhitespace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
         character == '\v' || character == '\f';
}

}  // namespace

std::optional<ToolVersion> ToolVersion::parseExact(std::string_view text) {
  text = trimSpaces(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find_first_of("-+"));
  if (text.empty() || patternMatchLength(text) != text.size()) {
    return std::nullopt;
  }
  return versionOfMatch(text);
}

std::optional<ToolVersion> ToolVersion::parse(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (isDigit(text[index])) {
      const std::string_view rest = text.substr(index);
      return versionOfMatch(rest.substr(0, patternMatchLength(rest)));
    }
  }
  return std::nullopt;
}

std::optional<ToolVersion> ToolVersion::bumped(std::size_t precision) const {
  const std::size_t count = std::max<std::size_t>(precision, 1);
  ToolVersion next;
  for (std::size_t index = 0; index < count; ++index) {
    next.components.push_back(componentAt(*this, index));
  }
  if (next.components.back() == std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  ++next.components.back();
  return next;
}

std::string ToolVersion::description() const {
  return fmt::format("{}", fmt::join(components, "."));
}

std::strong_ordering ToolVersion::operator<=>(const ToolVersion& other) const {
  const std::size_t count = std::max(components.size(), other.components.size());
  for (std::size_t index = 0; index < count; ++index) {
    const std::strong_ordering order = componentAt(*this, index) <=> componentAt(other, index);
    if (order != std::strong_ordering::equal) {
      return order;
    }
  }
  return std::strong_ordering::equal;
}

bool ToolVersion::operator==(const ToolVersion& other) const {
  return (*this <=> other) == std::strong_ordering::equal;
}

void to_json(json& value, const ToolVersion& version) {
  value = json{{"components", version.components}};
}

void from_json(const json& value, ToolVersion& version) {
  version.components = getRequired<std::vector<std::int64_t>>(value, "components");
}

std::string_view trimmedOfBreaks(std::string_view text) {
  for (;;) {
    const std::size_t before = text.size();
    text = trimSpaces(text);
    text.remove_prefix(leadingLineBreakLength(text));
    text.remove_suffix(trailingLineBreakLength(text));
    if (text.size() == before) {
      return text;
    }
  }
}

std::vector<std::string_view> whitespaceTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && isWhitespace(text[index])) {
      ++index;
    }
    const std::size_t start = index;
    while (index < text.size() && !isWhitespace(text[index])) {
      ++index;
    }
    if (index > start) {
      tokens.push_back(text.substr(start, index - start));
    }
  }
  return tokens;
}

}  // namespace pierwick

std::size_t std::hash<pierwick::ToolVersion>::operator()(
    const pierwick::ToolVersion& version) const noexcept {
  std::size_t count = version.components.size();
  while (count > 1 && version.components[count - 1] == 0) {
    --count;
  }
  std::size_t seed = std::hash<std::size_t>()(count);
  for (std::size_t index = 0; index < count; ++index) {
    seed ^= std::hash<std::int64_t>()(version.components[index]) + 0x9e3779b97f4a7c15ULL +
            (seed << 6) + (seed >> 2);
  }
  return seed;
}
