#include "core/activity/history_records.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

using test::utc;

TEST(SessionRecord, RuntimeCountsOnlyForwardIntervals) {
  SessionRecord session;
  session.start = utc("2024-05-01T09:00:00Z");
  session.end = utc("2024-05-01T12:00:00Z");
  EXPECT_EQ(session.runtime(), 0);
  session.intervals = {{utc("2024-05-01T09:00:00Z"), utc("2024-05-01T09:30:00Z")},
                       {utc("2024-05-01T11:00:00Z"), utc("2024-05-01T10:00:00Z")}};
  EXPECT_EQ(session.runtime(), 1800);
}

TEST(SessionRecord, OverlapsAtTheEdgesOfAWindow) {
  const DateInterval window{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T11:00:00Z")};
  struct Case {
    const char* start;
    const char* end;
    bool overlaps;
  };
  const Case cases[] = {
      {"2024-05-01T09:00:00Z", "2024-05-01T10:00:00Z", false},  // ends at the window's start
      {"2024-05-01T11:00:00Z", "2024-05-01T12:00:00Z", false},  // starts at its end
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", true},   // zero length at its start
      {"2024-05-01T09:00:00Z", "2024-05-01T10:00:00.001Z", true},
      {"2024-05-01T10:59:59Z", "2024-05-01T12:00:00Z", true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.start) + " " + item.end);
    SessionRecord session;
    session.start = utc(item.start);
    session.end = utc(item.end);
    EXPECT_EQ(session.overlaps(window), item.overlaps);
  }
}

TEST(AwakeInterval, ClippedAndSubtracted) {
  const AwakeInterval interval{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T11:00:00Z")};
  EXPECT_EQ(interval.clipped({utc("2024-05-01T11:00:00Z"), utc("2024-05-01T12:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(interval.clipped({utc("2024-05-01T09:00:00Z"), utc("2024-05-01T12:00:00Z")}), interval);

  const AwakeInterval inside{utc("2024-05-01T10:20:00Z"), utc("2024-05-01T10:30:00Z")};
  EXPECT_EQ(
      interval.subtracting(inside),
      (std::vector<AwakeInterval>{{interval.start, inside.start}, {inside.end, interval.end}}));
  const AwakeInterval covering{utc("2024-05-01T09:00:00Z"), utc("2024-05-01T12:00:00Z")};
  EXPECT_TRUE(interval.subtracting(covering).empty());
  const AwakeInterval touchingEnd{utc("2024-05-01T11:00:00Z"), utc("2024-05-01T11:30:00Z")};
  EXPECT_EQ(interval.subtracting(touchingEnd), std::vector<AwakeInterval>{interval});
}

TEST(HistoryRecords, LiveCopiesDifferAndReasonsAreCaseSensitive) {
  RunRecord run;
  RunRecord live = run;
  live.isLive = true;
  EXPECT_NE(HistoryLine{run}, HistoryLine{live});
  EXPECT_EQ(runEndReasonFromText("failedToStart"), RunEndReason::failedToStart);
  EXPECT_EQ(runEndReasonFromText("Crashed"), std::nullopt);
  EXPECT_EQ(runEndReasonFromText("failedtostart"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
