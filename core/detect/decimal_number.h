// ASCII digits, and nothing else, as an int. ICU's \d also matches other scripts' digits, which
// this refuses rather than misreads; a sign is refused too.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace pierwick {

inline std::optional<int> decimalNumber(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace pierwick
