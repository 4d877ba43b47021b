#include "core/base/duration.h"
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(ParseDuration, ReadsWholeMilliseconds) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"500ms", 500}, {"5s", 5000}, {"2m", 120000}, {"1.25m", 75000}, {".5s", 500}, {"5.s", 5000},
      {"007s", 7000}, {"1.5ms", 2}, {"0.5ms", 1},   {"0.4ms", 0},     {"0s", 0},
  };
  for (const auto& [text, milliseconds] : cases) {
    SCOPED_TRACE(text);
    const std::optional<Duration> parsed = parseDuration(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Duration::milliseconds(milliseconds));
  }
}

TEST(ParseDuration, RefusesWhatIsNotADuration) {
  for (const char* text : {"5", "5h", "5S", "5 s", " 5s", "5s ", "-5s", "+5s", "1e3ms", "1.2.3s",
                           ".s", "ms", "s", "m", "", "10mss", "٥s", "9223372036854775808ms",
                           // read as a double, this rounds up to 2^63
                           "9223372036854775807ms", "153722867280912931m"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseDuration(text), std::nullopt);
  }
}

TEST(DurationText, PicksTheShortestForm) {
  const std::pair<Duration, const char*> cases[] = {
      {Duration::milliseconds(500), "500ms"},
      {Duration::nanoseconds(999'600'000), "1000ms"},
      {Duration::seconds(1), "1s"},
      {Duration::milliseconds(2500), "2.5s"},
      {Duration::seconds(90), "90s"},
      {Duration::seconds(120), "2m"},
      {Duration::seconds(3600), "60m"},
      {Duration::milliseconds(60500), "60.5s"},
      {Duration(), "0ms"},
  };
  for (const auto& [duration, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(durationText(duration), text);
  }
}

TEST(Duration, JSONIsHighThenLowAttosecondWords) {
  EXPECT_EQ(json(Duration::seconds(5)).dump(), "[0,5000000000000000000]");
  EXPECT_EQ(json(Duration::seconds(30)).dump(), "[1,11553255926290448384]");
  for (const Duration duration : {Duration::seconds(30), Duration::seconds(-30),
                                  Duration::milliseconds(-1), Duration::seconds(1LL << 40)}) {
    EXPECT_EQ(json::parse(json(duration).dump()).get<Duration>(), duration);
  }
  EXPECT_EQ(json::parse("[-1,18446744073709551615]").get<Duration>(), Duration::attoseconds(-1));
  for (const char* text : {"[1]", "[0,1,2]", "\"5s\"", "[0,-1]", "[0.5,1]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text).get<Duration>(), DecodeError);
  }
}

}  // namespace
}  // namespace pierwick
