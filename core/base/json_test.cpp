#include "core/base/json.h"

#include <gtest/gtest.h>

#include "core/base/sha256.h"

namespace pierwick {
namespace {

const json sample = json::parse(R"({"b":{"z":[1,"a/b"],"a":true},"a":"x/y","empty":{},"list":[]})");

TEST(CanonicalJSON, IsCompactSortedAndLeavesSlashes) {
  EXPECT_EQ(canonicalJSON(sample),
            R"({"a":"x/y","b":{"a":true,"z":[1,"a/b"]},"empty":{},"list":[]})");
  // Invalid UTF-8 from outside input still has a canonical form.
  EXPECT_NO_THROW(canonicalJSON(json(std::string("\xff\xfe"))));
}

TEST(PrettyJSON, IsIndentedSortedAndEscapesSlashes) {
  EXPECT_EQ(prettyJSON(sample), R"({
  "a" : "x\/y",
  "b" : {
    "a" : true,
    "z" : [
      1,
      "a\/b"
    ]
  },
  "empty" : {},
  "list" : []
})");
  EXPECT_EQ(json::parse(prettyJSON(sample)), sample);
}

// Pretty strings are nlohmann's compact strings with "/" escaped, invalid UTF-8 included.
TEST(PrettyJSON, StringsAreEscapedAsNlohmannDoesWithSlashes) {
  const std::string texts[] = {
      "plain",
      "a/b//c",
      "quote \" and \\ back",
      "\b\f\n\r\t",
      std::string("\0\x01\x1f\x7f", 4),
      "caf\u00e9 \U0001F600",
      "\xff",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xe2\x82",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80/",
  };
  for (const std::string& text : texts) {
    std::string expected;
    for (const char character : json(text).dump(-1, ' ', false, json::error_handler_t::replace)) {
      expected += character == '/' ? std::string("\\/") : std::string(1, character);
    }
    EXPECT_EQ(prettyJSON(json(text)), expected)
        << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
  EXPECT_EQ(prettyJSON(json::parse(R"([-7, 18446744073709551615, 1.5, null, false])")),
            "[\n  -7,\n  18446744073709551615,\n  1.5,\n  null,\n  false\n]");
}

TEST(Dates, AreISO8601InWholeUTCSeconds) {
  const Date date = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} +
                    std::chrono::hours{7} + std::chrono::minutes{50} +
                    std::chrono::milliseconds{35'900};
  EXPECT_EQ(json(date).dump(), "\"2026-12-17T07:50:35Z\"");
  EXPECT_EQ(json("2026-12-17T07:50:35Z").get<Date>(),
            std::chrono::floor<std::chrono::seconds>(date));
  for (const char* text : {"2026-12-17", "2026-12-17T07:50:35", "2026-12-17T07:50:35Zjunk"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseISO8601(text), std::nullopt);
  }
}

TEST(OptionalFields, AreLeftOutWhenAbsentAndReadNullAsAbsent) {
  json object = json::object();
  putOptional(object, "title", std::optional<std::string>());
  putOptional(object, "port", std::optional<int>(80));
  EXPECT_EQ(object.dump(), R"({"port":80})");
  EXPECT_EQ(getOptional<std::string>(json::parse(R"({"title":null})"), "title"), std::nullopt);
  EXPECT_EQ(getOptional<int>(object, "port"), 80);
}

TEST(Sha256Hex, IsLowerCaseHex) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pierwick
