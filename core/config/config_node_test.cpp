#include "core/config/config_node.h"

#include <chrono>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pierwick {
namespace {

using namespace std::string_view_literals;

const std::string file = "pierwick.yaml";

ConfigNode parsed(std::string_view text, const std::string& name = file) {
  auto result = ConfigNode::parse(text, name);
  if (const auto* issue = std::get_if<ConfigIssue>(&result)) {
    ADD_FAILURE() << issue->description();
    return ConfigNode(ConfigMapping{});
  }
  return std::get<ConfigNode>(result);
}

ConfigIssue refused(std::string_view text) {
  auto result = ConfigNode::parse(text, file);
  if (!std::holds_alternative<ConfigIssue>(result)) {
    ADD_FAILURE() << "parsed: " << text;
    return {};
  }
  return std::get<ConfigIssue>(result);
}

const ConfigNode& valueOf(const ConfigNode& node, std::string_view key) {
  for (const ConfigEntry& entry : node.mapping()->entries) {
    if (entry.key == key) {
      return entry.value;
    }
  }
  ADD_FAILURE() << "no key " << key;
  return node;
}

TEST(ConfigNodeParse, EmptyTextIsAnEmptyMappingAtTheStart) {
  for (const char* text : {"", "\n\n", "# only a comment\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsed(text), ConfigNode(ConfigMapping{{}, SourceLocation{file, 1, 1}}));
  }
}

TEST(ConfigNodeParse, ScalarsKeepTheirTextAndOnlyPlainNullsAreNull) {
  const ConfigNode root = parsed(
      "plain: 8080\nquoted: \"8080\"\nempty:\nsingle: ''\ntilde: ~\nnull1: null\nnull2: Null\n"
      "null3: NULL\nqnull: \"null\"\nnil: nil\nblock: |\n  null\n");
  const std::pair<const char*, ConfigScalar> cases[] = {
      {"plain", {"8080", false, {file, 1, 8}}}, {"quoted", {"8080", false, {file, 2, 9}}},
      {"single", {"", false, {file, 4, 9}}},    {"tilde", {"~", true, {file, 5, 8}}},
      {"null1", {"null", true, {file, 6, 8}}},  {"null2", {"Null", true, {file, 7, 8}}},
      {"null3", {"NULL", true, {file, 8, 8}}},  {"qnull", {"null", false, {file, 9, 8}}},
      {"nil", {"nil", false, {file, 10, 6}}},   {"block", {"null\n", false, {file, 11, 8}}},
  };
  for (const auto& [key, scalar] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(valueOf(root, key), ConfigNode(scalar));
  }
  const ConfigScalar* empty = valueOf(root, "empty").scalar();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->isNull);
}

TEST(ConfigNodeParse, RefusedTextsGiveOneLocatedIssue) {
  struct Case {
    std::string_view text;
    ConfigIssue issue;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n", {{file, 2, 1}, "", "YAML syntax error: but found another document"}},
      {"a: *nowhere\n", {{file, 1, 4}, "", "YAML syntax error: found undefined alias"}},
      {"name: a\nname: b\n", {{file, 2, 1}, "name", "duplicate key 'name'"}},
      {"z: 1\na: 1\nz: 2\na: 2\n", {{file, 4, 1}, "a", "duplicate key 'a', 'z'"}},
      {"s:\n  web: 1\n  x: 2\n  web: 3\n", {{file, 4, 3}, "web", "duplicate key 'web'"}},
      // Tags differ (an integer and a string), so only the text comparison catches it.
      {"1: a\n\"1\": b\n", {{file, 2, 1}, "1", "duplicate key '1'"}},
      // Quoted repetitions cannot be found by the line search: the first occurrence is used.
      {"\"k\": 1\n\"k\": 2\n", {{file, 1, 1}, "k", "duplicate key 'k'"}},
      {"[a, b]: 1\n", {{file, 1, 1}, "", "mapping keys must be plain strings"}},
      {"a: [1, 2\n", {{file, 2, 1}, "", "YAML syntax error: did not find expected ',' or ']'"}},
      // Bad bytes sit where the reader found them, columns counted in characters.
      {"a: \"\xff\"\n", {{file, 1, 5}, "", "could not parse YAML: invalid leading UTF-8 octet"}},
      {"name: a\nb: x\0y\n"sv,
       {{file, 2, 5}, "", "could not parse YAML: control characters are not allowed"}},
      {"a: \xc3\xa9\x01\n",
       {{file, 1, 5}, "", "could not parse YAML: control characters are not allowed"}},
      {"a: 1\r\nb: 2\rc: \x7f\n",
       {{file, 3, 4}, "", "could not parse YAML: control characters are not allowed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refused(c.text), c.issue);
  }
}

TEST(ConfigNodeParse, AByteOrderMarkIsSkippedAndColumnsCountFromAfterIt) {
  const char* text = "name: x\nservices: {web: {command: a}}\n";
  EXPECT_EQ(parsed(std::string("\xEF\xBB\xBF") + text), parsed(text));
  EXPECT_EQ(refused("\xEF\xBB\xBF"
                    "a: [1, 2\n")
                .location,
            (SourceLocation{file, 2, 1}));
}

TEST(ConfigNodeParse, ReaderProblemsComeBeforeConversionProblems) {
  // The non-scalar key comes first in the text, but the reader's syntax error wins.
  EXPECT_EQ(refused("[a]: 1\nb: [\n").message.substr(0, 18), "YAML syntax error:");
}

TEST(ConfigNodeParse, AnAliasSharesItsAnchoredNodeAndItsLocations) {
  const ConfigNode root = parsed("base: &b\n  command: run\nweb: *b\n\"<<\": x\n");
  EXPECT_EQ(valueOf(root, "web"), valueOf(root, "base"));
  // libyaml marks an anchored block mapping at its anchor.
  EXPECT_EQ(valueOf(root, "web").location(), (SourceLocation{file, 1, 7}));
  EXPECT_EQ(root.mapping()->entries.back().key, "<<");
}

TEST(ConfigNodeParse, SameTextUnderTwoNamesGivesUnequalTrees) {
  const char* text = "name: x\nservices: {web: {command: a}}\n";
  EXPECT_EQ(parsed(text), parsed(text));
  EXPECT_NE(parsed(text), parsed(text, "other.yaml"));
}

// Outside input must not hang or exhaust the parser: each breach is one issue, returned in
// bounded time. The deadline only guards against a hang.
std::variant<ConfigNode, ConfigIssue> parseWithin(
    std::string text, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto future = std::async(std::launch::async,
                           [text = std::move(text)] { return ConfigNode::parse(text, file); });
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "parse did not return";
    std::abort();
  }
  return future.get();
}

TEST(ConfigNodeLimits, AnAliasBombIsOneIssue) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 12; ++level) {
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) {
      text += (i == 0 ? "*a" : ", *a") + std::to_string(level - 1);
    }
    text += "]\n";
  }
  const auto result = parseWithin(text);
  ASSERT_TRUE(std::holds_alternative<ConfigIssue>(result));
  EXPECT_EQ(std::get<ConfigIssue>(result).message,
            "could not parse YAML: document has too many nodes (more than 1000000)");
}

// Aliases of one long scalar: shared in the tree, but every decoded value is a copy, so their
// expanded text is capped at the size of the largest file.
TEST(ConfigNodeLimits, AliasesMayExpandToEightMebibytesOfText) {
  const std::string anchor = "big: &big '" + std::string(64 * 1024, 'x') + "'\nenv:\n";
  const auto withAliases = [&anchor](int aliases) {
    std::string text = anchor;
    for (int alias = 1; alias <= aliases; ++alias) {
      text += fmt::format("  K{:03}: *big\n", alias);
    }
    return text;
  };
  EXPECT_TRUE(std::holds_alternative<ConfigNode>(parseWithin(withAliases(128))));
  // The 129th alias, on line 131, takes the text past 8 MiB.
  EXPECT_EQ(
      std::get<ConfigIssue>(parseWithin(withAliases(200))),
      (ConfigIssue{{file, 131, 9},
                   "",
                   "could not parse YAML: aliases expand to too much text (more than 8 MiB)"}));
}

TEST(ConfigNodeLimits, DeepNestingIsOneIssue) {
  for (const std::string& text : {std::string(100'000, '[') + std::string(100'000, ']'), [] {
                                    std::string block;
                                    for (int i = 0; i < 2000; ++i) {
                                      block +=
                                          std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
                                    }
                                    return block;
                                  }()}) {
    const auto result = parseWithin(text);
    ASSERT_TRUE(std::holds_alternative<ConfigIssue>(result));
    EXPECT_EQ(std::get<ConfigIssue>(result).message,
              "could not parse YAML: document nested too deeply (more than 512 levels)");
  }
  // 512 levels are still a document.
  EXPECT_TRUE(std::holds_alternative<ConfigNode>(
      parseWithin(std::string(512, '[') + std::string(512, ']'))));
}

TEST(ConfigNodeLimits, AWideMappingIsNoQuadraticWork) {
  // Comparing every key with every earlier one would take minutes here; hashing takes moments.
  constexpr int keys = 50'000;
  std::string text;
  for (int i = 0; i < keys; ++i) {
    text += "k" + std::to_string(i) + ": v\n";
  }
  const auto repeated = parseWithin(text + "k7: again\n", std::chrono::seconds(60));
  ASSERT_TRUE(std::holds_alternative<ConfigIssue>(repeated));
  EXPECT_EQ(std::get<ConfigIssue>(repeated).location.line, keys + 1);
}

TEST(ConfigNodeLimits, AnAliasInsideItsOwnAnchorIsUndefined) {
  // Trees are immutable and shared, so a node cannot contain itself.
  EXPECT_EQ(std::get<ConfigIssue>(parseWithin("a: &x [*x]\n")).message,
            "YAML syntax error: found undefined alias");
}

TEST(ConfigNodeLimits, AnOversizedTextIsOneIssueAtTheStart) {
  const auto result = parseWithin("a: '" + std::string(ConfigNodeLimits::maxBytes, 'x') + "'\n");
  ASSERT_TRUE(std::holds_alternative<ConfigIssue>(result));
  EXPECT_EQ(std::get<ConfigIssue>(result),
            (ConfigIssue{
                {file, 1, 1}, "", "could not parse YAML: document too large (more than 8 MiB)"}));
}

TEST(ConfigNodeMerge, OverlayValuesWinAndKeepTheirLocations) {
  const ConfigNode base = parsed("name: x\nservices:\n  web:\n    command: a\n    ports: [1]\n");
  const ConfigNode overlay =
      parsed("services:\n  web:\n    command: b\nextra: 1\n", "pierwick.local.yaml");
  const ConfigNode merged = ConfigNode::merge(overlay, base);

  const auto& top = merged.mapping()->entries;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].key, "name");
  EXPECT_EQ(top[1].key, "services");
  EXPECT_EQ(top[2].key, "extra");
  EXPECT_EQ(top[2].keyLocation.file, "pierwick.local.yaml");
  const ConfigNode& web = valueOf(valueOf(merged, "services"), "web");
  EXPECT_EQ(web.location().file, file);
  const ConfigEntry& command = web.mapping()->entries[0];
  EXPECT_EQ(command.keyLocation, (SourceLocation{file, 4, 5}));
  EXPECT_EQ(command.value, ConfigNode(ConfigScalar{"b", false, {"pierwick.local.yaml", 3, 14}}));
  EXPECT_EQ(web.mapping()->entries[1].key, "ports");
}

TEST(ConfigNodeMerge, AnythingButTwoMappingsGivesTheOverlay) {
  const ConfigNode list = parsed("[1, 2]");
  const ConfigNode otherList = parsed("[3]");
  const ConfigNode mapping = parsed("a: 1");
  const ConfigNode scalar = parsed("text");
  EXPECT_EQ(ConfigNode::merge(otherList, list), otherList);
  EXPECT_EQ(ConfigNode::merge(mapping, scalar), mapping);
  EXPECT_EQ(ConfigNode::merge(scalar, mapping), scalar);
}

}  // namespace
}  // namespace pierwick
