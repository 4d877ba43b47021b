#include "core/environment/version_spec.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using Op = VersionComparator::Op;

VersionComparator c(Op op, std::vector<std::int64_t> components) {
  return VersionComparator{op, ToolVersion{std::move(components)}};
}

VersionSpec one(std::vector<VersionComparator> comparators) {
  return VersionSpec::check({std::move(comparators)});
}

TEST(VersionSpec, ReadsVersionFileValues) {
  const std::pair<std::string, VersionSpec> cases[] = {
      {"18", one({c(Op::prefix, {18})})},
      {" v18.17.1 ", one({c(Op::prefix, {18, 17, 1})})},
      {"lts/Hydrogen", one({c(Op::prefix, {18})})},
      {"lts/iron", one({c(Op::prefix, {20})})},
      {"LTS/*", VersionSpec::unchecked("any LTS release")},
      {"lts/Foo", VersionSpec::unchecked("unknown LTS name foo")},
      {"Node", VersionSpec::unchecked("Node isn't a fixed version")},
      {"system", VersionSpec::unchecked("system isn't a fixed version")},
      {"ruby-3.2.2", one({c(Op::prefix, {3, 2, 2})})},
      {"RUBY-3.3", one({c(Op::prefix, {3, 3})})},
      {"3.12.0a1", VersionSpec::unchecked("3.12.0a1 isn't a version")},
      {"  ", VersionSpec::unchecked("empty")},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(VersionSpec::parseVersionFile(value), expected);
  }
}

TEST(VersionSpec, ComparatorsHoldByTheirOperator) {
  struct Case {
    VersionComparator comparator;
    std::vector<std::int64_t> candidate;
    bool holds;
  };
  const Case cases[] = {
      {c(Op::prefix, {18}), {18}, true},        {c(Op::prefix, {18}), {18, 0, 1}, true},
      {c(Op::prefix, {18}), {18, 17, 1}, true}, {c(Op::prefix, {18}), {1, 8}, false},
      {c(Op::prefix, {18}), {180}, false},      {c(Op::prefix, {18, 0}), {18}, true},
      {c(Op::prefix, {}), {7}, true},           {c(Op::notPrefix, {3, 9}), {3, 10}, true},
      {c(Op::notPrefix, {3, 9}), {4}, true},    {c(Op::notPrefix, {3, 9}), {3, 9, 2}, false},
      {c(Op::notPrefix, {}), {4}, false},       {c(Op::lt, {2}), {1, 99}, true},
      {c(Op::le, {1, 2}), {1, 2, 0}, true},     {c(Op::gt, {1, 2}), {1, 2, 0}, false},
      {c(Op::ge, {1, 2}), {1, 2}, true},        {c(Op::eq, {1, 2}), {1, 2, 0}, true},
      {c(Op::ne, {1, 2}), {1, 2, 0}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(rawValue(test.comparator.op)) + " " +
                 test.comparator.version.description() + " vs " +
                 ToolVersion{test.candidate}.description());
    EXPECT_EQ(test.comparator.matches(ToolVersion{test.candidate}), test.holds);
  }
}

TEST(VersionSpec, MatchesAnyAlternativeAndCannotTellWhenUnchecked) {
  const VersionSpec range = VersionSpec::parseNpmRange(">=14 || ^16.2");
  EXPECT_EQ(range.matches(ToolVersion{{15}}), true);
  EXPECT_EQ(VersionSpec::parseNpmRange("<14 || ^16.2").matches(ToolVersion{{17}}), false);
  EXPECT_EQ(VersionSpec::check({}).matches(ToolVersion{{1}}), false);
  EXPECT_EQ(VersionSpec::check({{}}).matches(ToolVersion{{1}}), true);
  EXPECT_EQ(VersionSpec::unchecked("empty").matches(ToolVersion{{1}}), std::nullopt);
}

TEST(VersionSpec, NamesOnlyASinglePrefixAsPinned) {
  EXPECT_EQ(VersionSpec::parseVersionFile("18").prefixVersion(), ToolVersion{{18}});
  EXPECT_EQ(VersionSpec::parseNpmRange("18").prefixVersion(), ToolVersion{{18}});
  EXPECT_EQ(one({c(Op::ge, {18}), c(Op::lt, {19})}).prefixVersion(), std::nullopt);
  EXPECT_EQ(VersionSpec::parseNpmRange("^18").prefixVersion(), std::nullopt);
  EXPECT_EQ(VersionSpec::unchecked("empty").prefixVersion(), std::nullopt);
}

TEST(VersionSpec, ReadsNpmRanges) {
  const std::pair<std::string, VersionSpec> cases[] = {
      {"^1.2.3", one({c(Op::ge, {1, 2, 3}), c(Op::lt, {2})})},
      {"^0.2.3", one({c(Op::ge, {0, 2, 3}), c(Op::lt, {0, 3})})},
      {"^0.0.3", one({c(Op::ge, {0, 0, 3}), c(Op::lt, {0, 0, 4})})},
      {"^0.0", one({c(Op::ge, {0, 0}), c(Op::lt, {0, 1})})},
      {"~1.2.3", one({c(Op::ge, {1, 2, 3}), c(Op::lt, {1, 3})})},
      {"~1", one({c(Op::ge, {1}), c(Op::lt, {2})})},
      {"1.x", one({c(Op::prefix, {1})})},
      {"1", one({c(Op::prefix, {1})})},
      {"v1.2.3", one({c(Op::eq, {1, 2, 3})})},
      {"=1.2.3", one({c(Op::eq, {1, 2, 3})})},
      {">1.2", one({c(Op::ge, {1, 3})})},
      {">1.2.3", one({c(Op::gt, {1, 2, 3})})},
      {"<=1.2", one({c(Op::lt, {1, 3})})},
      {"<=1.2.3", one({c(Op::le, {1, 2, 3})})},
      {"1.2.3-beta.1", one({c(Op::eq, {1, 2, 3})})},
      {">=18 <21", one({c(Op::ge, {18}), c(Op::lt, {21})})},
      {"1.2 - 2.3.4", one({c(Op::ge, {1, 2}), c(Op::le, {2, 3, 4})})},
      {"1.2.3 - 2.3", one({c(Op::ge, {1, 2, 3}), c(Op::lt, {2, 4})})},
      {"1.2.3 - x", one({c(Op::ge, {1, 2, 3})})},
      {"x - 2", one({c(Op::ge, {0}), c(Op::lt, {3})})},
      {"*", one({c(Op::ge, {0})})},
      {"x", one({c(Op::ge, {0})})},
      {">=*", one({c(Op::ge, {0})})},
      {"", one({c(Op::ge, {0})})},
      {"<*", one({c(Op::lt, {0})})},
      {"> = 1", one({c(Op::ge, {1})})},
      {">= 18", one({c(Op::ge, {18})})},
      {" >=14 || ^16.2 ",
       VersionSpec::check({{c(Op::ge, {14})}, {c(Op::ge, {16, 2}), c(Op::lt, {17})}})},
      // A bound past the largest component is left out, never wrapped around.
      {"^9223372036854775807", one({c(Op::ge, {INT64_MAX})})},
      {">9223372036854775807", one({c(Op::lt, {0})})},
      {">=18 <", VersionSpec::unchecked(">=18 < isn't a range Pierwick understands")},
      {"1..2", VersionSpec::unchecked("1..2 isn't a range Pierwick understands")},
      {"^18 || 1.2.foo",
       VersionSpec::unchecked("^18 || 1.2.foo isn't a range Pierwick understands")},
      {"1 - foo", VersionSpec::unchecked("1 - foo isn't a range Pierwick understands")},
  };
  for (const auto& [range, expected] : cases) {
    SCOPED_TRACE(range);
    EXPECT_EQ(VersionSpec::parseNpmRange(range), expected);
  }
}

TEST(VersionSpec, ReadsPythonSpecifiers) {
  const std::pair<std::string, VersionSpec> cases[] = {
      {">=3.9", one({c(Op::ge, {3, 9})})},
      {">=3.8,<4", one({c(Op::ge, {3, 8}), c(Op::lt, {4})})},
      {">=3.8,,<4", one({c(Op::ge, {3, 8}), c(Op::lt, {4})})},
      {"==3.11.*", one({c(Op::prefix, {3, 11})})},
      {"!=3.9.*", one({c(Op::notPrefix, {3, 9})})},
      {"==3.11", one({c(Op::eq, {3, 11})})},
      {"===3.11", one({c(Op::eq, {3, 11})})},
      {"!= 3.9", one({c(Op::ne, {3, 9})})},
      {">= 3.8.*", one({c(Op::ge, {3, 8})})},
      {"~=3.8", one({c(Op::ge, {3, 8}), c(Op::prefix, {3})})},
      {"~=3.8.1", one({c(Op::ge, {3, 8, 1}), c(Op::prefix, {3, 8})})},
      {"~=3", VersionSpec::unchecked("~= needs two components")},
      {">=3.8, ~=3", VersionSpec::unchecked("~= needs two components")},
      {" 3.9 ", VersionSpec::unchecked("3.9 isn't a specifier Pierwick understands")},
      {">=3.9, <four",
       VersionSpec::unchecked(">=3.9, <four isn't a specifier Pierwick understands")},
      {",,", VersionSpec::unchecked("empty")},
  };
  for (const auto& [specifier, expected] : cases) {
    SCOPED_TRACE(specifier);
    EXPECT_EQ(VersionSpec::parsePythonSpecifier(specifier), expected);
  }
}

TEST(VersionSpec, ReadsRubyGemsRequirements) {
  const std::pair<std::string, VersionSpec> cases[] = {
      {"~> 3.2", one({c(Op::ge, {3, 2}), c(Op::lt, {4})})},
      {"~> 3.2.1", one({c(Op::ge, {3, 2, 1}), c(Op::lt, {3, 3})})},
      {"~> 3.2.0", one({c(Op::ge, {3, 2, 0}), c(Op::lt, {3, 3})})},
      {"~> 3", one({c(Op::ge, {3}), c(Op::lt, {4})})},
      {"3.2.2", one({c(Op::prefix, {3, 2, 2})})},
      {"= 3.2.2", one({c(Op::prefix, {3, 2, 2})})},
      {">= 3.0, < 4", one({c(Op::ge, {3, 0}), c(Op::lt, {4})})},
      {"!= 3.1", one({c(Op::ne, {3, 1})})},
      {"~> 3.2, head",
       VersionSpec::unchecked("~> 3.2, head isn't a requirement Pierwick understands")},
      {" , ", VersionSpec::unchecked("empty")},
  };
  for (const auto& [requirement, expected] : cases) {
    SCOPED_TRACE(requirement);
    EXPECT_EQ(VersionSpec::parseGemRequirement(requirement), expected);
  }
  EXPECT_EQ(VersionSpec::parseGemRequirement("= 3.2").matches(ToolVersion{{3, 2, 5}}), true);
}

TEST(VersionSpec, CodesAsOneKeyObjects) {
  const VersionSpec range = one({c(Op::ge, {18}), c(Op::lt, {19})});
  const std::string text =
      R"({"check":{"_0":[[{"op":"ge","version":{"components":[18]}},{"op":"lt","version":{"components":[19]}}]]}})";
  EXPECT_EQ(canonicalJSON(json(range)), text);
  EXPECT_EQ(json::parse(text).get<VersionSpec>(), range);
  const VersionSpec lts = VersionSpec::unchecked("any LTS release");
  EXPECT_EQ(canonicalJSON(json(lts)), R"({"unchecked":{"reason":"any LTS release"}})");
  EXPECT_EQ(json(lts).get<VersionSpec>(), lts);
  EXPECT_THROW(json::parse(R"({"check":{"_0":[]},"unchecked":{"reason":"x"}})").get<VersionSpec>(),
               std::exception);
  EXPECT_THROW(json::parse(R"({"other":{}})").get<VersionSpec>(), std::exception);
  EXPECT_THROW(json::parse(R"({"op":"gte","version":{"components":[1]}})").get<VersionComparator>(),
               std::exception);
}

}  // namespace
}  // namespace pierwick
