#include "core/environment/version_spec.h"

#include <array>
#include <utility>

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/base/text_trim.h"

namespace pierwick {
namespace {

constexpr std::array<std::pair<VersionComparator::Op, std::string_view>, 8> opNames{{
    {VersionComparator::Op::lt, "lt"},
    {VersionComparator::Op::le, "le"},
    {VersionComparator::Op::gt, "gt"},
    {VersionComparator::Op::ge, "ge"},
    {VersionComparator::Op::eq, "eq"},
    {VersionComparator::Op::ne, "ne"},
    {VersionComparator::Op::prefix, "prefix"},
    {VersionComparator::Op::notPrefix, "notPrefix"},
}};

// Node's long-term-support lines by name; a constant table needs no one-time set-up.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 11> ltsMajors{{
    {"argon", 4},
    {"boron", 6},
    {"carbon", 8},
    {"dubnium", 10},
    {"erbium", 12},
    {"fermium", 14},
    {"gallium", 16},
    {"hydrogen", 18},
    {"iron", 20},
    {"jod", 22},
    {"krypton", 24},
}};

constexpr std::array<std::string_view, 6> movingReleases{"node",    "stable", "latest",
                                                         "current", "system", "iojs"};

bool componentsArePrefixOf(const ToolVersion& prefix, const ToolVersion& candidate) {
  for (std::size_t index = 0; index < prefix.components.size(); ++index) {
    const std::int64_t own = index < candidate.components.size() ? candidate.components[index] : 0;
    if (own != prefix.components[index]) {
      return false;
    }
  }
  return true;
}

VersionSpec pinned(ToolVersion version) {
  return VersionSpec::check(
      {{VersionComparator{VersionComparator::Op::prefix, std::move(version)}}});
}

}  // namespace

bool VersionComparator::matches(const ToolVersion& candidate) const {
  switch (op) {
    case Op::lt:
      return candidate < version;
    case Op::le:
      return !(version < candidate);
    case Op::gt:
      return version < candidate;
    case Op::ge:
      return !(candidate < version);
    case Op::eq:
      return candidate == version;
    case Op::ne:
      return candidate != version;
    case Op::prefix:
      return componentsArePrefixOf(version, candidate);
    case Op::notPrefix:
      return !version.components.empty() && !componentsArePrefixOf(version, candidate);
  }
  return false;
}

std::string_view rawValue(VersionComparator::Op op) {
  for (const auto& [known, name] : opNames) {
    if (known == op) {
      return name;
    }
  }
  return {};
}

VersionSpec VersionSpec::check(std::vector<std::vector<VersionComparator>> alternatives) {
  return VersionSpec{Check{std::move(alternatives)}};
}

VersionSpec VersionSpec::unchecked(std::string reason) {
  return VersionSpec{Unchecked{std::move(reason)}};
}

VersionSpec VersionSpec::parseVersionFile(std::string_view raw) {
  std::string_view value = trimSpaces(raw);
  if (asciiLowercased(value.substr(0, 5)) == "ruby-") {
    value.remove_prefix(5);
  }
  const std::string lowered = asciiLowercased(value);
  if (lowered.starts_with("lts/")) {
    const std::string_view name = std::string_view(lowered).substr(4);
    if (name == "*") {
      return unchecked("any LTS release");
    }
    for (const auto& [known, major] : ltsMajors) {
      if (known == name) {
        return pinned(ToolVersion{{major}});
      }
    }
    return unchecked("unknown LTS name " + std::string(name));
  }
  if (value.empty()) {
    return unchecked("empty");
  }
  for (const std::string_view moving : movingReleases) {
    if (lowered == moving) {
      return unchecked(std::string(value) + " isn't a fixed version");
    }
  }
  if (std::optional<ToolVersion> version = ToolVersion::parseExact(value)) {
    return pinned(std::move(*version));
  }
  return unchecked(std::string(value) + " isn't a version");
}

std::optional<bool> VersionSpec::matches(const ToolVersion& version) const {
  const Check* checkable = std::get_if<Check>(&value);
  if (checkable == nullptr) {
    return std::nullopt;
  }
  for (const std::vector<VersionComparator>& alternative : checkable->alternatives) {
    bool holds = true;
    for (const VersionComparator& comparator : alternative) {
      if (!comparator.matches(version)) {
        holds = false;
        break;
      }
    }
    if (holds) {
      return true;
    }
  }
  return false;
}

std::optional<ToolVersion> VersionSpec::prefixVersion() const {
  const Check* checkable = std::get_if<Check>(&value);
  if (checkable == nullptr || checkable->alternatives.size() != 1 ||
      checkable->alternatives.front().size() != 1 ||
      checkable->alternatives.front().front().op != VersionComparator::Op::prefix) {
    return std::nullopt;
  }
  return checkable->alternatives.front().front().version;
}

void to_json(json& value, const VersionComparator& comparator) {
  value = json{{"op", rawValue(comparator.op)}, {"version", comparator.version}};
}

void from_json(const json& value, VersionComparator& comparator) {
  const std::string name = getRequired<std::string>(value, "op");
  for (const auto& [op, known] : opNames) {
    if (known == name) {
      comparator.op = op;
      comparator.version = getRequired<ToolVersion>(value, "version");
      return;
    }
  }
  throw DecodeError("unknown comparator operator \"" + name + "\"");
}

void to_json(json& value, const VersionSpec& spec) {
  if (const auto* checkable = std::get_if<VersionSpec::Check>(&spec.value)) {
    value = encodeCase("check", json{{"_0", checkable->alternatives}});
  } else {
    value = encodeCase("unchecked",
                       json{{"reason", std::get<VersionSpec::Unchecked>(spec.value).reason}});
  }
}

void from_json(const json& value, VersionSpec& spec) {
  const auto [name, payload] = decodeCase(value, {"check", "unchecked"});
  if (name == "check") {
    spec =
        VersionSpec::check(getRequired<std::vector<std::vector<VersionComparator>>>(payload, "_0"));
  } else {
    spec = VersionSpec::unchecked(getRequired<std::string>(payload, "reason"));
  }
}

}  // namespace pierwick
