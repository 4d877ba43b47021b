#include "core/editing/config_writer.h"

#include <gtest/gtest.h>

#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

using Edits = std::vector<ConfigEdit>;
using Strategy = ConfigWriteResult::Strategy;
const Strategy patched = ConfigWriteResult::Patched{};

struct WriteCase {
  const char* name;
  const char* text;
  Edits edits;
  const char* expected;
  Strategy strategy = patched;
  std::vector<std::string> removedComments = {};
};

void expectWrites(const WriteCase& c, const std::vector<std::string>& header = {}) {
  SCOPED_TRACE(c.name);
  auto resultOutcome = ConfigWriter::write(c.edits, c.text, header);
  const ConfigWriteResult* result = std::get_if<ConfigWriteResult>(&resultOutcome);
  ASSERT_TRUE(result != nullptr);
  EXPECT_EQ(result->text, c.expected);
  EXPECT_EQ(result->strategy, c.strategy);
  EXPECT_EQ(result->removedComments, c.removedComments);
  EXPECT_EQ(result->value, applying(parsed(c.text), c.edits));
}

TEST(ConfigWriter, ReplacesValuesKeepingQuotesAndComments) {
  const WriteCase cases[] = {
      {"plain number",
       "port: 8080   # web\n",
       {SetEdit{{"port"}, YAMLValue::integer(9090)}},
       "port: 9090   # web\n"},
      {"single quotes kept", "a: 'x'\n", {SetEdit{{"a"}, str("it's")}}, "a: 'it''s'\n"},
      {"single quotes cannot hold a tab",
       "a: 'x'\n",
       {SetEdit{{"a"}, str("a\tb")}},
       "a: \"a\\tb\"\n"},
      {"double quotes kept", "a: \"x\"\n", {SetEdit{{"a"}, str("y")}}, "a: \"y\"\n"},
      {"a word that reads as a boolean", "a: x\n", {SetEdit{{"a"}, str("yes")}}, "a: \"yes\"\n"},
      {"key with nothing after the colon",
       "a:\nb: 1\n",
       {SetEdit{{"a"}, str("x")}},
       "a: x\nb: 1\n"},
      {"block map to scalar",
       "a:  # keep\n  b: 1  # gone\nc: 2\n",
       {SetEdit{{"a"}, str("x")}},
       "a: x  # keep\nc: 2\n",
       patched,
       {"# gone"}},
      {"scalar to map",
       "a: 1  # c\nb: 2\n",
       {SetEdit{{"a"}, mapOf({{"x", str("1")}})}},
       "a:  # c\n  x: \"1\"\nb: 2\n"},
      {"list at the key's indent",
       "l:\n- a\n- b\nz: 1\n",
       {SetEdit{{"l"}, listOf({str("c")})}},
       "l:\n- c\nz: 1\n"},
      {"list indented",
       "l:\n    - a\nz: 1\n",
       {SetEdit{{"l"}, listOf({str("c"), str("d")})}},
       "l:\n    - c\n    - d\nz: 1\n"},
      {"list emptied", "l:\n  - a\nz: 1\n", {SetEdit{{"l"}, listOf({})}}, "l: []\nz: 1\n"},
      {"literal to plain", "a: |\n  x\n  y\nb: 1\n", {SetEdit{{"a"}, str("z")}}, "a: z\nb: 1\n"},
      {"map over map edits only the changed key",
       "web:\n  # the port\n  port: 1  # p\n  cmd: run  # c\n",
       {SetEdit{{"web"}, mapOf({{"port", YAMLValue::integer(2)}, {"cmd", str("run")}})}},
       "web:\n  # the port\n  port: 2  # p\n  cmd: run  # c\n"},
  };
  for (const WriteCase& c : cases) {
    expectWrites(c);
  }
}

TEST(ConfigWriter, InsertsEntriesInTheMapsLayout) {
  const WriteCase cases[] = {
      {"blank-separated", "a: 1\n\nb: 2\n", {SetEdit{{"c"}, str("x")}}, "a: 1\n\nb: 2\n\nc: x\n"},
      {"compact", "a: 1\nb: 2\n", {SetEdit{{"c"}, str("x")}}, "a: 1\nb: 2\nc: x\n"},
      {"flow map",
       "m: {a: 1}\n",
       {SetEdit{{"m", "b"}, YAMLValue::integer(2)}},
       "m: {a: 1, b: 2}\n"},
      {"empty flow map", "m: {}\n", {SetEdit{{"m", "b"}, YAMLValue::integer(2)}}, "m: { b: 2 }\n"},
      {"new service at the end",
       "services:\n  api:\n    port: 1\nname: x\n",
       {SetEdit{{"services", "web", "port"}, YAMLValue::integer(2)}},
       "services:\n  api:\n    port: 1\n  web:\n    port: 2\nname: x\n"},
      {"under a scalar", "a: 1\n", {SetEdit{{"a", "b"}, str("x")}}, "a:\n  b: x\n"},
      {"four-space file",
       "a:\n    b: 1\n",
       {SetEdit{{"c", "d"}, str("x")}},
       "a:\n    b: 1\nc:\n    d: x\n"},
  };
  for (const WriteCase& c : cases) {
    expectWrites(c);
  }
  expectWrites({"new overlay", "", {SetEdit{{"a", "b"}, str("x")}}, "# Local.\na:\n  b: x\n"},
               {"Local."});
}

TEST(ConfigWriter, RemovesEntriesWithTheirCommentsAndOneBlankLine) {
  const WriteCase cases[] = {
      {"last after a blank", "a: 1\n\nb: 2\n", {RemoveEdit{{"b"}}}, "a: 1\n"},
      {"first before a blank", "a: 1\n\nb: 2\n", {RemoveEdit{{"a"}}}, "b: 2\n"},
      {"middle between blanks", "a: 1\n\nb: 2\n\nc: 3\n", {RemoveEdit{{"b"}}}, "a: 1\n\nc: 3\n"},
      {"middle with a blank after only",
       "a: 1\nb: 2\n\nc: 3\n",
       {RemoveEdit{{"b"}}},
       "a: 1\n\nc: 3\n"},
      {"leading comments",
       "a: 1\n# about b\nb: 2 # two\n",
       {RemoveEdit{{"b"}}},
       "a: 1\n",
       patched,
       {"# about b", "# two"}},
      {"only key of a nested map", "a:\n  b: 1\nc: 2\n", {RemoveEdit{{"a", "b"}}}, "c: 2\n"},
      {"flow map, middle",
       "m: {a: 1, b: 2, c: 3}\n",
       {RemoveEdit{{"m", "b"}}},
       "m: {a: 1, c: 3}\n"},
      {"flow map, last", "m: {a: 1, b: 2}\n", {RemoveEdit{{"m", "b"}}}, "m: {a: 1}\n"},
      {"flow map, only", "m: {a: 1}\nx: 1\n", {RemoveEdit{{"m", "a"}}}, "x: 1\n"},
  };
  for (const WriteCase& c : cases) {
    expectWrites(c);
  }
}

TEST(ConfigWriter, RenamesAndReordersInPlace) {
  const WriteCase cases[] = {
      {"rename", "a: 1  # c\nb: 2\n", {RenameEdit{{"a"}, "z"}}, "z: 1  # c\nb: 2\n"},
      {"rename to a key needing quotes", "a: 1\n", {RenameEdit{{"a"}, "x: y"}}, "\"x: y\": 1\n"},
      {"reorder services",
       "services:\n  # A\n  a: 1\n\n  # B\n  b: 2\n\n  c: 3\nz: 0\n",
       {ReorderEdit{{"services"}, {"c", "a", "b"}}},
       "services:\n  c: 3\n\n  # A\n  a: 1\n\n  # B\n  b: 2\nz: 0\n"},
      {"reorder flow map", "m: {a: 1, b: 2}\n", {ReorderEdit{{"m"}, {"b"}}}, "m: { b: 2, a: 1 }\n"},
  };
  for (const WriteCase& c : cases) {
    expectWrites(c);
  }
}

TEST(ConfigWriter, KeepsEndingsAndByteOrderMark) {
  const std::string text = "\xEF\xBB\xBF# c\r\na: 1\r\nb: 2\r\n";
  auto sameOutcome = ConfigWriter::write({SetEdit{{"a"}, YAMLValue::integer(1)}}, text, {});
  const ConfigWriteResult* same = std::get_if<ConfigWriteResult>(&sameOutcome);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->text, text);
  EXPECT_EQ(same->strategy, Strategy(ConfigWriteResult::Unchanged{}));

  auto changedOutcome = ConfigWriter::write({SetEdit{{"c"}, YAMLValue::integer(3)}}, text, {});
  const ConfigWriteResult* changed = std::get_if<ConfigWriteResult>(&changedOutcome);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, "\xEF\xBB\xBF# c\r\na: 1\r\nb: 2\r\nc: 3\r\n");

  auto rewrittenOutcome = ConfigWriter::write({SetEdit{{}, mapOf({{"x", str("z")}})}}, text, {});
  const ConfigWriteResult* rewritten = std::get_if<ConfigWriteResult>(&rewrittenOutcome);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->text, "\xEF\xBB\xBFx: z\r\n");
  EXPECT_EQ(rewritten->strategy,
            Strategy(ConfigWriteResult::Rewritten{"the whole document was replaced"}));
  EXPECT_EQ(rewritten->removedComments, std::vector<std::string>{"# c"});

  auto mixedOutcome =
      ConfigWriter::write({SetEdit{{"b"}, YAMLValue::integer(3)}}, "a: 1\r\nb: 2\nc: 3\r\n", {});
  const ConfigWriteResult* mixed = std::get_if<ConfigWriteResult>(&mixedOutcome);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->text, "a: 1\r\nb: 3\nc: 3\r\n");
}

TEST(ConfigWriter, RewritesWhatItCannotPatch) {
  struct Case {
    const char* name;
    const char* text;
    Edits edits;
    const char* reason;
  };
  const Case cases[] = {
      {"anchor",
       "# top\na: &x 1  # one\nb: 2\n",
       {SetEdit{{"b"}, str("3")}},
       "it uses YAML anchors, aliases or tags"},
      {"multi-line flow map",
       "m: {a: 1,\n  b: 2}\n",
       {RemoveEdit{{"m", "a"}}},
       "a flow mapping spans several lines"},
      {"multi-line flow value",
       "m: [1,\n  2]\n",
       {SetEdit{{"m"}, str("x")}},
       "'m' is a flow collection spanning several lines"},
      {"multi-line plain",
       "m: one\n  two\n",
       {SetEdit{{"m"}, str("x")}},
       "'m' has a value Pierwick can't edit in place"},
      {"multi-line quoted to a map",
       "m: \"one\n  two\"\n",
       {SetEdit{{"m", "k"}, str("x")}},
       "'m' spans several lines"},
      // libyaml also breaks lines at a lone CR; the patch removes the whole LF line.
      {"a lone CR", "a: x\rb: 1\nc: 2\n", {RemoveEdit{{"b"}}}, "a patch didn't verify"},
      {"through a repeated key",
       "a: 1\nb: 2\n",
       {RenameEdit{{"a"}, "b"}, RenameEdit{{"b"}, "c"}},
       "an intermediate edit didn't parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resultOutcome = ConfigWriter::write(c.edits, c.text, {});
    const ConfigWriteResult* result = std::get_if<ConfigWriteResult>(&resultOutcome);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, applying(parsed(c.text), c.edits));
    EXPECT_EQ(parsed(result->text), result->value);
    EXPECT_EQ(result->strategy, Strategy(ConfigWriteResult::Rewritten{c.reason}));
  }
  auto anchoredOutcome =
      ConfigWriter::write({SetEdit{{"b"}, str("3")}}, "# top\na: &x 1  # one\nb: 2\n", {});
  const ConfigWriteResult* anchored = std::get_if<ConfigWriteResult>(&anchoredOutcome);
  EXPECT_EQ(anchored->removedComments, (std::vector<std::string>{"# top", "# one"}));
}

TEST(ConfigWriter, FailsOnUnreadableTextsAndUnwritableTrees) {
  auto aliasOutcome = ConfigWriter::write({SetEdit{{"c"}, str("x")}}, "a: &x 1\nb:\n  - *x\n", {});
  const ConfigWriteResult* alias = std::get_if<ConfigWriteResult>(&aliasOutcome);
  ASSERT_FALSE(alias);
  EXPECT_EQ(std::get<ConfigWriteError>(aliasOutcome),
            (ConfigWriteError{ConfigWriteError::Unparsable{
                ConfigIssue{SourceLocation{"edit", 3, 5}, "", "YAML aliases are not supported"}}}));

  auto brokenOutcome = ConfigWriter::write({}, "a: 1\nb: [\n", {});
  const ConfigWriteResult* broken = std::get_if<ConfigWriteResult>(&brokenOutcome);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<ConfigWriteError::Unparsable>(
      std::get<ConfigWriteError>(brokenOutcome).reason));

  auto collisionOutcome = ConfigWriter::write({RenameEdit{{"a"}, "b"}}, "a: 1\nb: 2\n", {});
  const ConfigWriteResult* collision = std::get_if<ConfigWriteResult>(&collisionOutcome);
  ASSERT_FALSE(collision);
  EXPECT_EQ(std::get<ConfigWriteError>(collisionOutcome),
            (ConfigWriteError{ConfigWriteError::VerificationFailed{
                "the rewritten config didn't read back as intended"}}));
}

}  // namespace
}  // namespace pierwick
