#include "core/editing/yaml_source_map.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Style = YAMLSourceMap::Style;

YAMLSourceMap mapOfText(std::string_view text) {
  auto built = YAMLSourceMap::build(text);
  if (auto* issue = std::get_if<ConfigIssue>(&built)) {
    ADD_FAILURE() << issue->description();
    return {};
  }
  return std::get<YAMLSourceMap>(std::move(built));
}

const YAMLSourceMap::Entry& entryOf(const YAMLSourceMap& map, KeyPath path) {
  const YAMLSourceMap::Entry* entry = map.entryAtPath(path);
  if (entry == nullptr) {
    throw std::runtime_error("no entry");
  }
  return *entry;
}

std::string spanText(const YAMLSourceMap& map, const YAMLSourceMap::Entry& entry) {
  return map.text(entry.value->span.start, entry.value->span.end);
}

TEST(YAMLSourceMap, EmptyTextHasNoRoot) {
  const YAMLSourceMap map = mapOfText("");
  EXPECT_TRUE(map.lineStarts.empty());
  EXPECT_FALSE(map.root);
  EXPECT_EQ(map.value, YAMLValue::emptyMap());
  EXPECT_EQ(map.indentUnit, 2);
  EXPECT_FALSE(map.usesAnchorsOrTags);
}

TEST(YAMLSourceMap, ScalarSpansStylesAndPatchability) {
  struct Case {
    const char* text;
    Style style;
    const char* span;
    bool patchable;
  };
  const Case cases[] = {
      {"a: 1 # port\n", Style::plain, "1", true},
      {"a: 'x # y'\n", Style::singleQuoted, "'x # y'", true},
      {"a: 'it''s'  # c\n", Style::singleQuoted, "'it''s'", true},
      {"a: \"q\\\"x\"\n", Style::doubleQuoted, "\"q\\\"x\"", true},
      {"a: one\n  two\n", Style::plain, "one", false},
      {"a: \"one\n  two\"\n", Style::doubleQuoted, "\"one\n  two\"", true},
      {"a: |\n  x\n  y\n\nb: 1\n", Style::literal, "|\n  x\n  y", true},
      {"a: >\n  x\n", Style::folded, ">\n  x", true},
      {"a: &anchor 1\n", Style::plain, "1", false},
      {"a: !!str 1\n", Style::plain, "1", false},
      {"a: {b: x}\n", Style::flowMap, "{b: x}", true},
      {"a: [1, 2] # c\n", Style::flowSeq, "[1, 2]", true},
      {"a:\n- x\n- y\nb: 1\n", Style::blockSeq, "- x\n- y", true},
      {"a:\n  b: 1\n\n", Style::blockMap, "b: 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const YAMLSourceMap map = mapOfText(c.text);
    const auto& entry = entryOf(map, {"a"});
    EXPECT_EQ(entry.value->style, c.style);
    EXPECT_EQ(spanText(map, entry), c.span);
    EXPECT_EQ(entry.value->patchable, c.patchable);
  }
  EXPECT_TRUE(mapOfText("a: &x 1\n").usesAnchorsOrTags);
  EXPECT_TRUE(mapOfText("a: !!str 1\n").usesAnchorsOrTags);
}

TEST(YAMLSourceMap, PositionsCountScalarsOfTheNormalisedBody) {
  const YAMLSourceMap empty = mapOfText("a:\n");
  const auto& nothing = entryOf(empty, {"a"});
  EXPECT_TRUE(nothing.value->value.isNull());
  EXPECT_EQ(nothing.value->span, (SourceSpan{2, 2}));
  EXPECT_TRUE(nothing.value->patchable);

  EXPECT_EQ(entryOf(mapOfText("café: 1\n"), {"café"}).colonEnd, 5U);
  const YAMLSourceMap windows = mapOfText(
      "\xEF\xBB\xBF"
      "a: 1\r\nb: 2\r\n");
  EXPECT_EQ(entryOf(windows, {"a"}).keySpan, (SourceSpan{0, 1}));
  EXPECT_EQ(entryOf(windows, {"b"}).keyLine, 1U);
  // libyaml breaks lines at NEL too; lines here break at LF only.
  const YAMLSourceMap nel = mapOfText("a: \"x\u0085y\"\nb: 2\n");
  EXPECT_EQ(entryOf(nel, {"b"}).keyLine, 1U);
  EXPECT_EQ(spanText(nel, entryOf(nel, {"b"})), "2");
}

TEST(YAMLSourceMap, CommentsAndLines) {
  const YAMLSourceMap map = mapOfText(
      "# one\n# two\na: 1 # port\n\n# loose\n\nb:\n  c: 'x #y' # z\n  # deeper\n\n\n"
      "  # other indent\nd: 1\n");
  EXPECT_EQ(map.commentStart(2), map.lineStart(2) + 5);
  EXPECT_EQ(map.commentStart(7), map.lineStart(7) + 12);
  EXPECT_EQ(entryOf(map, {"a"}).leadingComments, (LineRange{0, 1}));
  EXPECT_FALSE(entryOf(map, {"b"}).leadingComments);
  EXPECT_FALSE(entryOf(map, {"d"}).leadingComments);
  // Deeper comment lines belong to the entry; trailing blank lines do not.
  EXPECT_EQ(entryOf(map, {"b"}).lines, (LineRange{6, 11}));
  EXPECT_EQ(map.comments(LineRange{0, 8}),
            (std::vector<std::string>{"# one", "# two", "# port", "# loose", "# z", "# deeper"}));
  std::set<std::size_t> continued;
  map.continuationLines(*map.root, continued);
  EXPECT_TRUE(continued.empty());
  const YAMLSourceMap multi = mapOfText("a: |\n  x\n  y\nb: \"1\n  2\"\n");
  multi.continuationLines(*multi.root, continued);
  EXPECT_EQ(continued, (std::set<std::size_t>{1, 2, 4}));
}

TEST(YAMLSourceMap, MapsIndentUnitAndFlowLayout) {
  EXPECT_EQ(mapOfText("a:\n    b: 1\n").indentUnit, 4);
  EXPECT_EQ(mapOfText("a: 1\nb: [x]\n").indentUnit, 2);
  const YAMLSourceMap flow = mapOfText("a: {b: 1, c: 2}\nx: {p: 1,\n  q: 2}\n");
  const auto& a = entryOf(flow, {"a"});
  EXPECT_FALSE(a.value->isMultilineFlow);
  EXPECT_EQ(entryOf(flow, {"a", "c"}).lines, (LineRange{0, 0}));
  EXPECT_FALSE(entryOf(flow, {"a", "c"}).leadingComments);
  EXPECT_TRUE(entryOf(flow, {"a", "c"}).value->inFlow);
  EXPECT_TRUE(entryOf(flow, {"x"}).value->isMultilineFlow);
}

TEST(YAMLSourceMap, RefusesAliasesWithTheirPlace) {
  const auto built = YAMLSourceMap::build("a: &x 1\nb:\n  c: *x\n");
  ASSERT_TRUE(std::holds_alternative<ConfigIssue>(built));
  EXPECT_EQ(std::get<ConfigIssue>(built),
            (ConfigIssue{SourceLocation{"edit", 3, 6}, "", "YAML aliases are not supported"}));
  const auto broken = YAMLSourceMap::build("a: [1\n");
  ASSERT_TRUE(std::holds_alternative<ConfigIssue>(broken));
  EXPECT_EQ(std::get<ConfigIssue>(broken).location.file, "edit");
}

}  // namespace
}  // namespace pierwick
