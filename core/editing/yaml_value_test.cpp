#include "core/editing/yaml_value.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

TEST(YAMLValueParse, ReadsNullsQuotingAndOrder) {
  EXPECT_EQ(parsed(""), YAMLValue::emptyMap());
  EXPECT_EQ(parsed("# only a comment\n"), YAMLValue::emptyMap());
  EXPECT_EQ(parsed("word\n"), str("word"));

  const YAMLValue tree = parsed("a: ~\nb:\nc: null\nd: NULL\ne: 'null'\nf: nULL\ng: 1\nh: \"1\"\n");
  const std::pair<const char*, bool> nulls[] = {{"a", true},  {"b", true},  {"c", true},
                                                {"d", true},  {"e", false}, {"f", false},
                                                {"g", false}, {"h", false}};
  for (const auto& [key, isNull] : nulls) {
    SCOPED_TRACE(key);
    EXPECT_EQ(tree.entryValue(key)->isNull(), isNull);
  }
  EXPECT_FALSE(tree.entryValue("e")->scalar()->preferPlain);
  EXPECT_TRUE(tree.entryValue("g")->scalar()->preferPlain);
  EXPECT_FALSE(tree.entryValue("h")->scalar()->preferPlain);
  EXPECT_EQ(*tree.entryValue("g"), *tree.entryValue("h"));  // quoting is not compared
  EXPECT_NE(mapOf({{"a", str("1")}, {"b", str("2")}}), mapOf({{"b", str("2")}, {"a", str("1")}}));
}

TEST(YAMLValueParse, RefusesWhatAnEditedTextCouldNotKeep) {
  struct Case {
    const char* text;
    int line;
    int column;
    const char* message;
  };
  const Case cases[] = {
      {"a: 1\nb: 2\na: 3\n", 3, 1, "duplicate key 'a'"},
      {"? [x]\n: 1\n", 1, 3, "mapping keys must be plain strings"},
      {"a: &x 1\nb: *x\n", 2, 4, "YAML aliases are not supported"},
      // The alias stands before the repeated key, so it is the first violation.
      {"a: &x 1\nb: *x\na: 2\n", 2, 4, "YAML aliases are not supported"},
      {"a: [1\n", 2, 1, "YAML syntax error: did not find expected ',' or ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = YAMLValue::parse(c.text, "pierwick.yaml");
    ASSERT_TRUE(std::holds_alternative<ConfigIssue>(result));
    const ConfigIssue& issue = std::get<ConfigIssue>(result);
    EXPECT_EQ(issue.message, c.message);
    EXPECT_EQ(issue.location, (SourceLocation{"pierwick.yaml", c.line, c.column}));
  }
}

TEST(YAMLValueEdit, SettingBuildsMapsAtTheEnd) {
  const KeyPath path = {"services", "web", "command"};
  EXPECT_EQ(YAMLValue::emptyMap().setting(path, str("run")),
            mapOf({{"services", mapOf({{"web", mapOf({{"command", str("run")}})}})}}));
  EXPECT_EQ(parsed("a: x\nz: 1\n").setting(KeyPath{"a", "b"}, str("2")),
            mapOf({{"a", mapOf({{"b", str("2")}})}, {"z", parsed("1")}}));
  EXPECT_EQ(parsed("a: 1\n").setting(KeyPath{}, str("root")), str("root"));
}

TEST(YAMLValueEdit, RemovingPrunesMapsLeftEmptyButKeepsTheRoot) {
  EXPECT_EQ(parsed("env:\n  PORT: 1\n").removing(KeyPath{"env", "PORT"}), YAMLValue::emptyMap());
  const YAMLValue services = parsed("services:\n  web:\n    env:\n      PORT: 1\nname: x\n");
  EXPECT_EQ(services.removing(KeyPath{"services", "web", "env", "PORT"}), parsed("name: x\n"));
  const YAMLValue two = parsed("services:\n  web:\n    env:\n      PORT: 1\n  api: {}\n");
  EXPECT_EQ(two.removing(KeyPath{"services", "web", "env", "PORT"}),
            parsed("services:\n  api: {}\n"));
  EXPECT_EQ(services.removing(KeyPath{"services", "nope"}), services);
}

TEST(YAMLValueEdit, RenameReorderMergeAndLeaves) {
  const YAMLValue abc = parsed("a: 1\nb: 2\nc: 3\n");
  EXPECT_EQ(abc.renaming(KeyPath{"b"}, "x"), parsed("a: 1\nx: 2\nc: 3\n"));
  const YAMLValue twice = abc.renaming(KeyPath{"b"}, "a");
  EXPECT_EQ(twice.map()->size(), 3U);
  EXPECT_EQ(*twice.entryValue("a"), parsed("1"));  // the first entry wins
  EXPECT_EQ(abc.reordering(KeyPath{}, std::vector<std::string>{"b", "z"}),
            parsed("b: 2\na: 1\nc: 3\n"));
  EXPECT_EQ(abc.reordering(KeyPath{"nope"}, std::vector<std::string>{"c"}), abc);

  const YAMLValue base = parsed("a: 1\nb: {x: 1, y: 2}\nl: [1, 2]\n");
  const YAMLValue overlay = parsed("b: {y: 3, z: 4}\nc: 5\nl: [9]\n");
  EXPECT_EQ(base.merged(overlay), parsed("a: 1\nb: {x: 1, y: 3, z: 4}\nl: [9]\nc: 5\n"));

  EXPECT_EQ(parsed("a: {}\nb: {c: 1}\nd: [1]\n").leafKeyPaths(),
            (std::vector<KeyPath>{{"a"}, {"b", "c"}, {"d"}}));
  EXPECT_EQ(parsed("1").leafKeyPaths(), std::vector<KeyPath>{KeyPath{}});
}

TEST(YAMLValueEquality, HashAgreesAndConfigNodeKeepsShape) {
  const YAMLValue plain = parsed("a: [1, {b: ~}]\n");
  const YAMLValue quoted = parsed("a: ['1', {b: ~}]\n");
  EXPECT_EQ(plain, quoted);
  EXPECT_EQ(plain.hash(), quoted.hash());
  EXPECT_NE(plain.hash(), parsed("a: [1, {b: x}]\n").hash());

  const ConfigNode node = plain.toConfigNode("edit");
  const ConfigMapping& mapping = *node.mapping();
  EXPECT_EQ(mapping.entries.front().keyLocation, (SourceLocation{"edit", 1, 1}));
  EXPECT_TRUE(mapping.entries.front()
                  .value.sequence()
                  ->items[1]
                  .mapping()
                  ->entries[0]
                  .value.isNullScalar());
}

TEST(YAMLValueJSON, RoundTripsAndRefusesTwoCases) {
  YAMLValue tree = parsed("a: [1, 'x', ~]\nb: {}\n");
  json encoded;
  to_json(encoded, tree);
  const YAMLValue decoded = yamlValueFromJSON(json::parse(encoded.dump()));
  EXPECT_EQ(decoded, tree);
  EXPECT_TRUE(decoded.entryValue("a")->list()->front().scalar()->preferPlain);
  EXPECT_THROW(yamlValueFromJSON(json{{"scalar", {}}, {"list", {}}}), DecodeError);
  EXPECT_THROW(yamlValueFromJSON(json::object()), DecodeError);
}

}  // namespace
}  // namespace pierwick
