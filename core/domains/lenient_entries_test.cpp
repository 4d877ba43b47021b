// Reading a keyed state file member by member: what survives a round trip untouched, what reads
// as a record, and the dates those files carry.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/domains/domain_claim.h"
#include "core/domains/domain_settings.h"
#include "core/domains/json_value.h"
#include "core/domains/lenient_entries.h"
#include "core/domains/record_date.h"

namespace pierwick {
namespace {

using namespace std::chrono_literals;

TEST(JSONValue, KeepsEveryValueAndItsKindThroughARoundTrip) {
  // The faults worth catching: true read as 1, an integral double read as an int, a number
  // beyond 64 bits wrapped, null dropped.
  const std::pair<std::string_view, JSONValue::Case> cases[] = {
      {"null", nullptr},
      {"true", true},
      {"\"x\"", std::string("x")},
      {"7", std::int64_t{7}},
      {"-7", std::int64_t{-7}},
      {"7.5", 7.5},
      {"1e30", 1e30},
      {"18446744073709551615", 18446744073709551615.0},
      {"[]", JSONValue::Array{}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto read = json::parse(text).get<JSONValue>();
    EXPECT_EQ(read.value, expected);
    EXPECT_EQ(json(read), json::parse(text));
  }
  const std::string nested = R"({"a":[1,2.5,null,{"b":false}],"c":"d"})";
  EXPECT_EQ(canonicalJSON(json(json::parse(nested).get<JSONValue>())), nested);
}

TEST(JSONValue, ANaNEqualsNothing) {
  const JSONValue nan{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_NE(nan, nan);
}

const std::string claimOf = R"({"app":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","projectPath":"/p"})";

TEST(LenientEntries, KeepsMembersThatAreNotRecordsAndWritesThemBack) {
  const std::string file = R"({
    "shop": )" + claimOf + R"(,
    "text": "x", "number": 7.5, "big": 1e30, "nothing": null, "flag": true,
    "no-app": {"projectPath": "/q", "future": [1, 2]},
    "Upper": )" + claimOf + R"(
  })";
  const auto read = LenientEntries<DomainClaim>::decode(json::parse(file));
  EXPECT_EQ(read.entries.size(), 2u);  // shop and Upper: the key's letter case is not the rule's
  EXPECT_EQ(read.raw.size(), 6u);
  EXPECT_EQ(read.raw.at("nothing").value, JSONValue::Case(nullptr));
  EXPECT_EQ(read.raw.at("flag").value, JSONValue::Case(true));
  const json written = read.encode();
  for (const char* key : {"text", "number", "big", "nothing", "flag", "no-app"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(written.at(key), json::parse(file).at(key));
  }
  EXPECT_EQ(LenientEntries<DomainClaim>::decode(written), read);
}

TEST(LenientEntries, ATypedEntryReplacesTheRawMemberOfItsKey) {
  auto read = LenientEntries<DomainClaim>::decode(json::parse(R"({"shop": 7})"));
  read.put("shop", DomainClaim{AppID::random(), "/p", distantPast, {}});
  EXPECT_TRUE(read.raw.empty());
  EXPECT_TRUE(read.encode().at("shop").is_object());
}

TEST(LenientEntries, OnlyAnObjectReadsAsAFile) {
  for (const char* text : {"[]", "\"x\"", "7", "true", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(LenientEntries<DomainClaim>::decode(json::parse(text)), DecodeError);
  }
  EXPECT_TRUE(LenientEntries<DomainClaim>::decode(json::object()).empty());
  EXPECT_EQ(LenientEntries<DomainClaim>{}.encode(), json::object());
}

TEST(RecordDate, ReadsOnlyTheFilesOwnFormAndKeepsTheDistantPast) {
  EXPECT_EQ(recordDateText(distantPast), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseRecordDate("0001-01-01T00:00:00Z"), distantPast);
  const RecordDate march = *parseRecordDate("2025-03-01T09:30:00Z");
  EXPECT_EQ(recordDateText(march + 999ms), "2025-03-01T09:30:00Z");
  for (const char* text :
       {"2025-03-01", "2025-03-01T09:30:00.5Z", "2025-02-30T09:30:00Z", "2025-03-01T24:00:00Z",
        "2025-03-01 09:30:00Z", "2025-03-01T09:30:00+01:00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRecordDate(text));
  }
}

TEST(DomainClaim, ReadsLenientlyAndWritesEveryKey) {
  const auto claim = json::parse(R"({
    "app": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "projectPath": "/p", "claimedAt": "yesterday",
    "worktreeLabels": {"feat": {"commonDir": "/p/.git"}, "ok": {"path": "/w", "commonDir": "/p/.git",
                       "reservedAt": "2025-03-01T09:30:00Z", "app": "nope"}}
  })")
                         .get<DomainClaim>();
  EXPECT_EQ(claim.app.description(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(claim.claimedAt, distantPast);
  EXPECT_EQ(claim.worktreeLabels.at("feat"), WorktreeLabelReservation::placeholder());
  EXPECT_EQ(claim.worktreeLabels.at("ok").app, std::nullopt);
  const json written = claim;
  EXPECT_EQ(written.at("app"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(written.at("claimedAt"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(
      written.at("worktreeLabels").at("feat"),
      json::parse(R"({"path":"","commonDir":"","admin":"","reservedAt":"0001-01-01T00:00:00Z"})"));

  const auto noLabels =
      json::parse(
          R"({"app":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","projectPath":"/p","worktreeLabels":"x"})")
          .get<DomainClaim>();
  EXPECT_EQ(json(noLabels).at("worktreeLabels"), json::object());
}

TEST(DomainSettings, EachKeyFallsBackOnItsOwn) {
  const std::pair<std::string_view, DomainSettings> cases[] = {
      {R"({"suffix":"dev","httpsPort":443})", DomainSettings{}},
      {R"({"enabled":true,"httpsPort":1024,"dnsPort":65535})",
       DomainSettings{true, "test", 1024, 65535}},
      {R"({"httpsPort":65536,"dnsPort":"53","enabled":"true"})", DomainSettings{}},
      {R"({"httpsPort":72979,"dnsPort":-1})", DomainSettings{}},
      {R"({"httpsPort":8443.5})", DomainSettings{}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::parse(text).get<DomainSettings>(), expected);
  }
  EXPECT_THROW(json::parse("[]").get<DomainSettings>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
