#include "core/environment/tool_version.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using Components = std::optional<std::vector<std::int64_t>>;

Components componentsOf(const std::optional<ToolVersion>& version) {
  return version ? Components(version->components) : std::nullopt;
}

TEST(ToolVersion, ReadsExactVersionTexts) {
  const std::pair<std::string, Components> cases[] = {
      {"v18.17.1", std::vector<std::int64_t>{18, 17, 1}},
      {" \t3.12 ", std::vector<std::int64_t>{3, 12}},
      {"20-alpine", std::vector<std::int64_t>{20}},
      {"1.2.3+build.5", std::vector<std::int64_t>{1, 2, 3}},
      {"V2", std::vector<std::int64_t>{2}},
      {"2.0.0.0", std::vector<std::int64_t>{2, 0, 0, 0}},
      {"18.0", std::vector<std::int64_t>{18, 0}},
      {"18.x", std::nullopt},
      {"3.11.4rc1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"2.0.0.0.0", std::nullopt},
      {"vv1", std::nullopt},
      {"+1", std::nullopt},
      {"v 18", std::nullopt},
      {"", std::nullopt},
      // Every group too large for 64 bits: the version is 0; one such group among others is
      // left out.
      {"99999999999999999999", std::vector<std::int64_t>{0}},
      {"1.99999999999999999999.3", std::vector<std::int64_t>{1, 3}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(componentsOf(ToolVersion::parseExact(text)), expected);
  }
}

TEST(ToolVersion, FindsTheFirstVersionInAToolsOutput) {
  const std::pair<std::string, Components> cases[] = {
      {"Python 3.12.1", std::vector<std::int64_t>{3, 12, 1}},
      {"v20.11.0", std::vector<std::int64_t>{20, 11, 0}},
      {"9.1.2-beta", std::vector<std::int64_t>{9, 1, 2}},
      {"1.2.3.4.5", std::vector<std::int64_t>{1, 2, 3, 4}},
      {"git version 2.39.3 (Apple Git-146)", std::vector<std::int64_t>{2, 39, 3}},
      {"ruby 3.3.0p0 (2023-12-25)", std::vector<std::int64_t>{3, 3, 0}},
      {"version 7. done", std::vector<std::int64_t>{7}},
      {"no digits here", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(componentsOf(ToolVersion::parse(text)), expected);
  }
}

TEST(ToolVersion, OrdersWithMissingComponentsAsZero) {
  const ToolVersion short12{{1, 2}};
  const ToolVersion long120{{1, 2, 0}};
  EXPECT_EQ(short12, long120);
  EXPECT_FALSE(short12 < long120);
  EXPECT_FALSE(long120 < short12);
  EXPECT_EQ(std::hash<ToolVersion>()(short12), std::hash<ToolVersion>()(long120));
  EXPECT_LT((ToolVersion{{1, 9}}), (ToolVersion{{1, 10}}));
  EXPECT_GT((ToolVersion{{2}}), (ToolVersion{{1, 99}}));
  EXPECT_EQ(long120.description(), "1.2.0");
}

TEST(ToolVersion, BumpsAtAPrecision) {
  const std::tuple<std::vector<std::int64_t>, std::size_t, Components> cases[] = {
      {{1, 2, 3}, 1, std::vector<std::int64_t>{2}},
      {{1, 2, 3}, 2, std::vector<std::int64_t>{1, 3}},
      {{0, 0, 3}, 3, std::vector<std::int64_t>{0, 0, 4}},
      {{1}, 2, std::vector<std::int64_t>{1, 1}},
      {{1, 2}, 0, std::vector<std::int64_t>{2}},
      // No next version past the largest component: the caller leaves that bound out.
      {{INT64_MAX}, 1, std::nullopt},
      {{1, INT64_MAX}, 1, std::vector<std::int64_t>{2}},
  };
  for (const auto& [components, precision, expected] : cases) {
    SCOPED_TRACE(ToolVersion{components}.description() + " at " + std::to_string(precision));
    EXPECT_EQ(componentsOf(ToolVersion{components}.bumped(precision)), expected);
  }
}

TEST(ToolVersion, CodesAsAComponentsObject) {
  const ToolVersion version{{18, 17, 1}};
  EXPECT_EQ(canonicalJSON(json(version)), R"({"components":[18,17,1]})");
  EXPECT_EQ(json::parse(R"({"components":[18,0]})").get<ToolVersion>().components,
            (std::vector<std::int64_t>{18, 0}));
}

}  // namespace
}  // namespace pierwick
