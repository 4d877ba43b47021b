#include "core/editing/yaml_rendering.h"

#include <gtest/gtest.h>

#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

YAMLValue plainScalar(std::string text) { return YAMLScalar{std::move(text), false, true}; }

TEST(YAMLRendering, ScalarsArePlainOnlyWhereThatReadsBack) {
  const std::pair<YAMLValue, const char*> cases[] = {
      {str("web"), "web"},
      {YAMLValue::integer(8080), "8080"},
      {str("8080"), "\"8080\""},
      {str("true"), "\"true\""},
      {YAMLValue::boolean(true), "true"},
      {str("null"), "\"null\""},
      {plainScalar("null"), "\"null\""},
      {YAMLValue::nullScalar(), "null"},
      {str(""), "\"\""},
      {plainScalar("a #b"), "\"a #b\""},
      {plainScalar("-p"), "-p"},
      {plainScalar("x]"), "\"x]\""},  // plain after a key, but not inside a flow list
  };
  for (const auto& [value, written] : cases) {
    SCOPED_TRACE(written);
    EXPECT_EQ(YAMLRendering::inlineText(value), written);
  }
}

TEST(YAMLRendering, DocumentsLayOutMapsListsAndHeaders) {
  EXPECT_EQ(YAMLRendering::text(mapOf({{"name", str("web")}, {"port", YAMLValue::integer(8080)}})),
            "name: web\nport: 8080\n");
  EXPECT_EQ(YAMLRendering::text(mapOf({{"m", YAMLValue::emptyMap()},
                                       {"l", listOf({})},
                                       {"s", listOf({str("a"), str("b c")})},
                                       {"my key: x", str("v")}})),
            "m: {}\nl: []\ns: [a, b c]\n\"my key: x\": v\n");
  EXPECT_EQ(YAMLRendering::text(
                mapOf({{"items", listOf({mapOf({{"a", str("1")}, {"b", str("2")}}), str("x")})}})),
            "items:\n  - a: \"1\"\n    b: \"2\"\n  - x\n");
  EXPECT_EQ(
      YAMLRendering::document(mapOf({{"a", mapOf({{"b", mapOf({{"c", str("d")}})}})}}), {}, 4),
      "a:\n    b:\n        c: d\n");
  EXPECT_EQ(YAMLRendering::text(str("top")), "top\n");
  EXPECT_EQ(YAMLRendering::text(YAMLValue::emptyMap()), "");
  EXPECT_EQ(YAMLRendering::document(mapOf({{"a", str("b")}}), {"Local overrides.", ""}, 2),
            "# Local overrides.\n#\na: b\n");
  EXPECT_EQ(YAMLRendering::inlineText(mapOf({{"a b: c", str("1")}, {"x", listOf({})}})),
            "{ \"a b: c\": \"1\", x: [] }");
}

TEST(YAMLRendering, FitsInlineExactlyForValuesOnTheKeyLine) {
  EXPECT_TRUE(YAMLRendering::fitsInline(str("x")));
  EXPECT_TRUE(YAMLRendering::fitsInline(YAMLValue::emptyMap()));
  EXPECT_TRUE(YAMLRendering::fitsInline(listOf({str("a")})));
  EXPECT_FALSE(YAMLRendering::fitsInline(mapOf({{"a", str("b")}})));
  EXPECT_FALSE(YAMLRendering::fitsInline(listOf({listOf({})})));
}

}  // namespace
}  // namespace pierwick
