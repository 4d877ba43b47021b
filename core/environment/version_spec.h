// What a project requires of a tool's version: VersionSpec, alternatives of VersionComparator
// conditions that must all hold, or the reason it cannot be checked. Version files (.nvmrc and
// kin), npm ranges, Python specifiers and RubyGems requirements all read into it; none of the
// readers fails, what they cannot read becomes `unchecked` with a reason for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/environment/tool_version.h"

namespace pierwick {

struct VersionComparator {
  enum class Op { lt, le, gt, ge, eq, ne, prefix, notPrefix };

  Op op = Op::eq;
  ToolVersion version;

  bool matches(const ToolVersion& candidate) const;
  bool operator==(const VersionComparator&) const = default;
};

std::string_view rawValue(VersionComparator::Op op);

struct VersionSpec {
  // Each alternative is a list of comparators that must all hold; the requirement holds when one
  // does.
  struct Check {
    std::vector<std::vector<VersionComparator>> alternatives;
    bool operator==(const Check&) const = default;
  };
  struct Unchecked {
    std::string reason;
    bool operator==(const Unchecked&) const = default;
  };

  std::variant<Check, Unchecked> value;

  static VersionSpec check(std::vector<std::vector<VersionComparator>> alternatives);
  static VersionSpec unchecked(std::string reason);

  // The one value of a version-file line: "18", "lts/iron", "ruby-3.2.2", "system"...
  static VersionSpec parseVersionFile(std::string_view value);
  // package.json "engines": "^18 || >=20", "1.2 - 2.3.4"...
  static VersionSpec parseNpmRange(std::string_view range);
  // pyproject.toml "requires-python": ">=3.9,<4", "~=3.8", "==3.11.*"...
  static VersionSpec parsePythonSpecifier(std::string_view specifier);
  // A Gemfile's ruby line: "~> 3.2", ">= 3.0, < 4"...
  static VersionSpec parseGemRequirement(std::string_view requirement);

  // True or false for a checkable spec; none (cannot tell) for an unchecked one.
  std::optional<bool> matches(const ToolVersion& version) const;
  // The version a spec pins: one alternative of exactly one `prefix` comparator.
  std::optional<ToolVersion> prefixVersion() const;

  bool operator==(const VersionSpec&) const = default;
};

void to_json(json& value, const VersionComparator& comparator);
void from_json(const json& value, VersionComparator& comparator);
void to_json(json& value, const VersionSpec& spec);
void from_json(const json& value, VersionSpec& spec);

}  // namespace pierwick
