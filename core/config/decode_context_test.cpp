#include "core/config/decode_context.h"

#include <gtest/gtest.h>

#include "core/config/config_test_support.h"
#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

using test::messages;
using test::parseOrFail;
using Messages = std::vector<std::string>;

// The value node of the single key "v" in `text`.
ConfigNode valueNode(std::string_view text) {
  return parseOrFail(text).mapping()->entries.front().value;
}

TEST(ClosestKey, SuggestsWithinTwoEditsTheNearestThenTheFirst) {
  const std::tuple<const char*, KnownKeys, std::optional<std::string>> cases[] = {
      {"comand", serviceKeys(), "command"},
      {"port", serviceKeys(), "ports"},
      {"envfile", serviceKeys(), "env_file"},
      {"dependson", serviceKeys(), "depends_on"},
      {"cmd", serviceKeys(), "cwd"},
      {"restart_policy", serviceKeys(), std::nullopt},
      {"servcies", rootKeys(), "services"},
      {"na", rootKeys(), "env"},
      {"xyzzy", rootKeys(), std::nullopt},
      // Characters are grapheme clusters: an accented letter is one edit.
      {"nàme", rootKeys(), "name"},
  };
  for (const auto& [key, known, suggestion] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(closestKey(key, known), suggestion);
  }
  EXPECT_EQ(editDistance("ab", "ba"), 2u);
  // Canonically equivalent spellings (precomposed and combining accent) are the same text.
  EXPECT_EQ(editDistance("caf\u00e9", "cafe\u0301"), 0u);
}

TEST(DecodeMapping, RefusesUnknownKeysAndPassesOverExtensions) {
  DecodeContext context;
  const auto entries = decodeMapping(
      parseOrFail("comand: a\nx-defaults: {a: 1}\nX-defaults: 1\nrestart_policy: no\ncwd: .\n"),
      "services.web", serviceKeys(), context);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().key, "cwd");
  EXPECT_EQ(test::located(context.issues),
            (Messages{"1:1 services.web.comand: unknown key 'comand' (did you mean 'command'?)",
                      "3:1 services.web.X-defaults: unknown key 'X-defaults'",
                      "4:1 services.web.restart_policy: unknown key 'restart_policy'"}));

  DecodeContext rootContext;
  EXPECT_FALSE(decodeMapping(parseOrFail("[1]"), "", rootKeys(), rootContext));
  EXPECT_EQ(messages(rootContext.issues), Messages{"'config' must be a mapping"});
}

TEST(ValueReaders, AcceptAndRefuseWithTheirSentences) {
  using Reader = std::function<std::optional<std::string>(const ConfigNode&, DecodeContext&)>;
  const auto show = [](auto value) -> std::optional<std::string> {
    if (!value) {
      return std::nullopt;
    }
    return fmt::format("{}", *value);
  };
  const Reader string = [&](const ConfigNode& n, DecodeContext& c) {
    return show(decodeString(n, "p", c));
  };
  const Reader nonEmpty = [&](const ConfigNode& n, DecodeContext& c) {
    return show(decodeNonEmptyString(n, "p", c));
  };
  const Reader boolean = [&](const ConfigNode& n, DecodeContext& c) {
    return show(decodeBool(n, "p", c));
  };
  const Reader integer = [&](const ConfigNode& n, DecodeContext& c) {
    return show(decodeInteger(n, "p", c, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()));
  };
  const Reader port = [&](const ConfigNode& n, DecodeContext& c) {
    return show(decodeInteger(n, "p", c, 1, 65535));
  };
  const Reader duration = [&](const ConfigNode& n, DecodeContext& c) {
    const auto value = decodeDuration(n, "p", c);
    return value ? std::optional(durationText(*value)) : std::nullopt;
  };
  const Reader list = [&](const ConfigNode& n, DecodeContext& c) {
    const auto value = decodeValueOrList(n, "p", c);
    return value ? std::optional(std::to_string(value->size())) : std::nullopt;
  };
  const Reader shell = [&](const ConfigNode& n, DecodeContext& c) {
    const auto value = decodeShellMode(n, "p", c);
    return value ? std::optional(std::string(text(*value))) : std::nullopt;
  };
  const Reader label = [&](const ConfigNode& n, DecodeContext& c) {
    return decodeDomainLabel(n, "p", c);
  };

  const std::string notString = "'p' must be a string";
  const std::string notInteger = "'p' must be an integer";
  const std::string notDuration = "'p' must be a duration like 500ms, 5s or 2m";
  struct Case {
    const char* name;
    const Reader& reader;
    const char* yaml;
    std::optional<std::string> value;
    Messages issues;
  };
  const Case cases[] = {
      {"string", string, "v: 3000", "3000", {}},
      {"string", string, "v: ''", "", {}},
      {"string", string, "v:", std::nullopt, {notString}},
      {"string", string, "v: [a]", std::nullopt, {notString}},
      {"nonEmpty", nonEmpty, "v: \"\\n\"", "\n", {}},
      {"nonEmpty", nonEmpty, "v: \" \\t\\u3000\"", std::nullopt, {"'p' must not be empty"}},
      {"nonEmpty", nonEmpty, "v: \" a \"", " a ", {}},
      {"bool", boolean, "v: true", "true", {}},
      {"bool", boolean, "v: false", "false", {}},
      {"bool", boolean, "v: True", std::nullopt, {"'p' must be true or false"}},
      {"bool", boolean, "v: yes", std::nullopt, {"'p' must be true or false"}},
      {"bool", boolean, "v: 1", std::nullopt, {"'p' must be true or false"}},
      {"integer", integer, "v: +5", "5", {}},
      {"integer", integer, "v: 007", "7", {}},
      {"integer", integer, "v: -0", "0", {}},
      {"integer", integer, "v: -9223372036854775808", "-9223372036854775808", {}},
      {"integer", integer, "v: 9223372036854775808", std::nullopt, {notInteger}},
      {"integer", integer, "v: \" 5\"", std::nullopt, {notInteger}},
      {"integer", integer, "v: 1.0", std::nullopt, {notInteger}},
      {"integer", integer, "v: 0x10", std::nullopt, {notInteger}},
      {"integer", integer, "v: 1_000", std::nullopt, {notInteger}},
      {"integer", integer, "v: ''", std::nullopt, {notInteger}},
      {"integer", integer, "v: {a: 1}", std::nullopt, {notInteger}},
      {"port", port, "v: 0", std::nullopt, {"'p' must be between 1 and 65535, got 0"}},
      {"port", port, "v: 65535", "65535", {}},
      {"duration", duration, "v: 500ms", "500ms", {}},
      {"duration", duration, "v: 2m", "2m", {}},
      {"duration", duration, "v: 5", std::nullopt, {notDuration}},
      {"duration", duration, "v:", std::nullopt, {notDuration}},
      {"list", list, "v: a", "1", {}},
      {"list", list, "v: [a, b]", "2", {}},
      {"list", list, "v:", std::nullopt, {"'p' must be a value or a list"}},
      {"list", list, "v: {a: 1}", std::nullopt, {"'p' must be a value or a list"}},
      {"shell", shell, "v: direct", "direct", {}},
      {"shell",
       shell,
       "v: bash",
       std::nullopt,
       {"'p' must be one of interactive-login, login, direct (got 'bash')"}},
      {"shell",
       shell,
       "v: Login",
       std::nullopt,
       {"'p' must be one of interactive-login, login, direct (got 'Login')"}},
      {"shell", shell, "v: [a]", std::nullopt, {notString}},
      {"label", label, "v: api-2", "api-2", {}},
      {"label",
       label,
       "v: Api",
       std::nullopt,
       {"'p' must be a domain label: lowercase letters, digits and '-', not starting or ending "
        "with '-', at most 63 characters (got 'Api')"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.yaml));
    DecodeContext context;
    EXPECT_EQ(c.reader(valueNode(c.yaml), context), c.value);
    EXPECT_EQ(messages(context.issues), c.issues);
  }
}

TEST(DecodeStringMap, TakesPlainValuesAndReportsTheRest) {
  DecodeContext context;
  const auto env =
      decodeStringMap(valueNode("env: {PORT: 3000, DEBUG: true, EMPTY: , x-flag: 1, LIST: [1, 2]}"),
                      "env", context);
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, (std::map<std::string, std::string>{
                      {"PORT", "3000"}, {"DEBUG", "true"}, {"EMPTY", ""}, {"x-flag", "1"}}));
  EXPECT_EQ(test::located(context.issues),
            (Messages{"1:58 env.LIST: 'env.LIST' must be a plain value"}));

  DecodeContext listContext;
  EXPECT_FALSE(decodeStringMap(valueNode("env: [A]"), "env", listContext));
  EXPECT_EQ(messages(listContext.issues), Messages{"'env' must be a mapping of names to values"});
}

}  // namespace
}  // namespace pierwick
