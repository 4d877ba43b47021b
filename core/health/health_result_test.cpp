// Tests of the health records' JSON: what engine events carry to the app.
#include "core/health/health_result.h"
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

const HealthResult refused{false, Duration::milliseconds(1500), "connection refused",
                           *parseISO8601("2026-12-17T07:50:35Z")};

TEST(HealthResultJSON, RoundTripsWithDurationsInAttoseconds) {
  const json encoded = refused;
  EXPECT_EQ(encoded.at("latency").dump(), "[0,1500000000000000000]");
  EXPECT_EQ(encoded.at("at"), "2026-12-17T07:50:35Z");
  EXPECT_EQ(encoded.get<HealthResult>(), refused);
  for (const char* key : {"passed", "latency", "detail", "at"}) {
    SCOPED_TRACE(key);
    json missing = encoded;
    missing.erase(key);
    EXPECT_THROW(missing.get<HealthResult>(), DecodeError);
  }
}

TEST(HealthStateJSON, RoundTripsAndNeedsExactlyOneCaseKey) {
  for (const HealthState& state :
       {HealthState{HealthState::NotConfigured{}}, HealthState{HealthState::Checking{}},
        HealthState{HealthState::Healthy{}}, HealthState{HealthState::Unhealthy{refused}}}) {
    const json encoded = state;
    EXPECT_EQ(encoded.get<HealthState>(), state) << encoded.dump();
  }
  EXPECT_EQ(json(HealthState{HealthState::Healthy{}}).dump(), R"({"healthy":{}})");

  for (const char* text : {R"({"healthy":{},"checking":{}})", R"({"sick":{}})", "{}"}) {
    SCOPED_TRACE(text);
    try {
      json::parse(text).get<HealthState>();
      ADD_FAILURE() << "read without error";
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  // A key that names no case beside one that does is ignored.
  EXPECT_EQ(json::parse(R"({"healthy":{},"x-note":1})").get<HealthState>(),
            HealthState{HealthState::Healthy{}});
}

TEST(HealthState, UnhealthyStatesDifferByTheirResults) {
  HealthResult later = refused;
  later.at += std::chrono::seconds(5);
  EXPECT_NE(HealthState{HealthState::Unhealthy{refused}},
            HealthState{HealthState::Unhealthy{later}});
}

TEST(HealthResult, TimedOutNamesTheTimeAllowed) {
  const HealthResult result =
      HealthResult::timedOut(Duration::seconds(2), Duration::milliseconds(2250));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "timed out after 2s");
  EXPECT_EQ(result.latency, Duration::milliseconds(2250));
}

}  // namespace
}  // namespace pierwick
