// The patcher's refusals that the writer never lets it meet (it rewrites a file with anchors
// before patching), and the quoting rule for a value put where a scalar stood.
#include "core/editing/yaml_patcher.h"

#include <gtest/gtest.h>

#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

using Style = YAMLSourceMap::Style;

std::string refusalOf(std::string_view text,
                      const std::function<void(YAMLPatcher&, const YAMLSourceMap&)>& edit) {
  const YAMLSourceMap map = std::get<YAMLSourceMap>(YAMLSourceMap::build(text));
  YAMLPatcher patcher(map.source.body, {});
  try {
    edit(patcher, map);
  } catch (const PatchRefusal& refusal) {
    return refusal.what();
  }
  return "";
}

TEST(YAMLPatcher, RefusesMapsItCannotDelimit) {
  const char* anchored = "a: &x\n  b: 1\n  c: 2\n";
  EXPECT_EQ(refusalOf(anchored,
                      [](YAMLPatcher& p, const YAMLSourceMap& m) {
                        p.set(m, KeyPath{"a", "d"}, str("x"));
                      }),
            "a mapping Pierwick can't edit in place");
  EXPECT_EQ(refusalOf(anchored,
                      [](YAMLPatcher& p, const YAMLSourceMap& m) {
                        p.remove(m, KeyPath{"a", "b"});
                      }),
            "a mapping Pierwick can't edit in place");
  EXPECT_EQ(refusalOf(anchored,
                      [](YAMLPatcher& p, const YAMLSourceMap& m) {
                        p.reorder(m, KeyPath{"a"}, std::vector<std::string>{"c"});
                      }),
            "an unexpected mapping layout");
  EXPECT_EQ(refusalOf("a: 1\n", [](YAMLPatcher& p,
                                   const YAMLSourceMap& m) { p.set(m, KeyPath{}, str("x")); }),
            "the whole document was replaced");
}

TEST(YAMLPatcher, ScalarTextKeepsTheQuotesThatCanHoldTheValue) {
  struct Case {
    YAMLValue value;
    Style style;
    const char* written;
  };
  const Case cases[] = {
      {str("it's"), Style::singleQuoted, "'it''s'"},
      {str("a\tb"), Style::singleQuoted, "\"a\\tb\""},
      {str("del\x7f"), Style::singleQuoted, "\"del\\u007F\""},
      {str("x"), Style::doubleQuoted, "\"x\""},
      {str("yes"), Style::plain, "\"yes\""},
      {YAMLValue::integer(8080), Style::plain, "8080"},
      {YAMLValue::nullScalar(), Style::doubleQuoted, "null"},
      {listOf({str("a")}), Style::singleQuoted, "[a]"},
      {str("two\nlines"), Style::literal, "\"two\\nlines\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(YAMLPatcher::scalarText(c.value, c.style), c.written);
  }
}

}  // namespace
}  // namespace pierwick
