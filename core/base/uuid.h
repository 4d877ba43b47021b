// Uuid: a 128-bit universally unique identifier, the raw value of AppID and RunID. Its text is
// the canonical hyphenated form (8-4-4-4-12 hexadecimal digits); which letter case to write is
// the caller's choice, because file names use lower case and JSON upper case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pierwick {

class Uuid {
public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A new random (version 4) UUID from the system's secure random source.
  static Uuid random();
  // The UUID written in `text` in canonical form, in either letter case, or nothing for any
  // other text (braces, missing hyphens, surrounding blanks).
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string lowercaseText() const;
  std::string uppercaseText() const;

  auto operator<=>(const Uuid&) const = default;

private:
  Bytes bytes_{};
};

}  // namespace pierwick

template <>
struct std::hash<pierwick::Uuid> {
  std::size_t operator()(const pierwick::Uuid& uuid) const noexcept;
};
