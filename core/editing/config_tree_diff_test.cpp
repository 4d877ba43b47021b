#include "core/editing/config_tree_diff.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

using Edits = std::vector<ConfigEdit>;

TEST(ConfigTreeDiff, ValueEditsTable) {
  struct Case {
    const char* name;
    const char* oldText;
    const char* newText;
    Edits expected;
  };
  const Case cases[] = {
      {"equal", "a: 1\nb: [x]\n", "a: 1\nb: [x]\n", {}},
      {"quoting only", "a: 1\n", "a: '1'\n", {}},
      {"added at the end", "a: 1\n", "a: 1\nb: 2\n", {SetEdit{{"b"}, parsed("2")}}},
      {"added in the middle",
       "a: 1\nc: 3\n",
       "a: 1\nb: 2\nc: 3\n",
       {SetEdit{{"b"}, parsed("2")}, ReorderEdit{{}, {"a", "b", "c"}}}},
      {"moved", "a: 1\nb: 2\n", "b: 2\na: 1\n", {ReorderEdit{{}, {"b", "a"}}}},
      {"list item changed", "l: [1, 2]\n", "l: [1, 3]\n", {SetEdit{{"l"}, parsed("[1, 3]")}}},
      {"nested map emptied", "a:\n  b: 1\n", "a: {}\n", {SetEdit{{"a"}, YAMLValue::emptyMap()}}},
      {"root emptied", "a: 1\nb: 2\n", "{}", {RemoveEdit{{"a"}}, RemoveEdit{{"b"}}}},
      {"scalar to map", "a: 1\n", "a:\n  b: 1\n", {SetEdit{{"a"}, parsed("b: 1")}}},
      {"map to scalar", "a:\n  b: 1\n", "a: 1\n", {SetEdit{{"a"}, parsed("1")}}},
      {"null to empty string", "a:\n", "a: ''\n", {SetEdit{{"a"}, str("")}}},
      {"deep change",
       "s:\n  w:\n    p: 1\n    q: 2\n",
       "s:\n  w:\n    p: 3\n",
       {RemoveEdit{{"s", "w", "q"}}, SetEdit{{"s", "w", "p"}, parsed("3")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const YAMLValue oldTree = parsed(c.oldText);
    const YAMLValue newTree = parsed(c.newText);
    const Edits edits = ConfigTreeDiff::valueEdits(oldTree, newTree, {});
    EXPECT_EQ(edits, c.expected);
    EXPECT_EQ(applying(oldTree, edits), newTree);
  }
}

TEST(ConfigTreeDiff, RenamesGoThroughTemporaryKeysOnlyWhenNamesCollide) {
  const YAMLValue services = parsed("services:\n  web: {p: 1}\n  db: {p: 2}\n");
  EXPECT_EQ(ConfigTreeDiff::edits(services, parsed("services:\n  api: {p: 1}\n  db: {p: 2}\n"),
                                  {{{"services", "web"}, "api"}}),
            (Edits{RenameEdit{{"services", "web"}, "api"}}));

  const std::vector<ConfigTreeDiff::RenameRequest> swap = {{{"services", "web"}, "db"},
                                                           {{"services", "db"}, "web"}};
  const Edits swapped = ConfigTreeDiff::renameEdits(swap, services);
  EXPECT_EQ(swapped, (Edits{RenameEdit{{"services", "web"}, "__pierwick_rename_0"},
                            RenameEdit{{"services", "db"}, "__pierwick_rename_1"},
                            RenameEdit{{"services", "__pierwick_rename_0"}, "db"},
                            RenameEdit{{"services", "__pierwick_rename_1"}, "web"}}));
  EXPECT_EQ(applying(services, swapped), parsed("services:\n  db: {p: 1}\n  web: {p: 2}\n"));

  const YAMLValue taken = parsed("services:\n  web: 1\n  db: 2\n  __pierwick_rename_0: 3\n");
  const Edits avoiding = ConfigTreeDiff::renameEdits(swap, taken);
  EXPECT_EQ(std::get<RenameEdit>(avoiding[0]).to, "__pierwick_rename_0_");
}

TEST(ConfigEdit, ApplyingAPathThatLeadsNowhereChangesNothing) {
  const YAMLValue tree = parsed("a:\n  b: 1\nl: [1]\n");
  for (const ConfigEdit& edit :
       {ConfigEdit{RemoveEdit{{"x", "y"}}}, ConfigEdit{RenameEdit{{"a", "zz"}, "q"}},
        ConfigEdit{ReorderEdit{{"nope"}, {"b"}}}}) {
    EXPECT_EQ(applying(tree, edit), tree);
  }
  EXPECT_EQ(applying(tree, SetEdit{{"l", "b"}, str("x")}), parsed("a:\n  b: 1\nl:\n  b: x\n"));
  EXPECT_EQ(applying(parsed("services:\n  web: {p: 1}\n"), RemoveEdit{{"services", "web"}}),
            YAMLValue::emptyMap());
}

TEST(ConfigEdit, JSONRoundTrip) {
  const Edits edits = {SetEdit{{"a", "b"}, parsed("[1, {x: ~}]")}, RemoveEdit{{"a"}},
                       RenameEdit{{"s", "w"}, "api"}, ReorderEdit{{}, {"b", "a"}}};
  for (const ConfigEdit& edit : edits) {
    json encoded;
    to_json(encoded, edit);
    EXPECT_EQ(configEditFromJSON(json::parse(encoded.dump())), edit);
  }
  EXPECT_THROW(configEditFromJSON(json{{"set", {}}, {"remove", {}}}), DecodeError);
}

}  // namespace
}  // namespace pierwick
