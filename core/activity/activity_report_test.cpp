#include "core/activity/activity_report.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

using test::utc;

// Berlin is UTC+1 in winter and UTC+2 from 31 March to 27 October 2024.
const ActivityCalendar berlin("Europe/Berlin", "de_DE");
const AppID shop{test::fixedUuid(1)};
const AppID blog{test::fixedUuid(2)};

SessionRecord session(const char* start, const char* end, AppID app = shop,
                      std::vector<AwakeInterval> intervals = {}) {
  SessionRecord record;
  record.id = SessionID::random();
  record.app = app;
  record.name = "recorded";
  record.start = utc(start);
  record.end = utc(end);
  record.intervals = intervals.empty() ? std::vector<AwakeInterval>{{record.start, record.end}}
                                       : std::move(intervals);
  return record;
}

// 1 May 2024 00:00 to 2 May 00:00 in Berlin.
const DateInterval mayFirst{utc("2024-04-30T22:00:00Z"), utc("2024-05-01T22:00:00Z")};
const ProjectNames names{{shop, "Shop"}, {blog, "Blog"}};

TEST(ActivityReport, CountsSessionsThatTouchTheInterval) {
  struct Case {
    const char* what;
    SessionRecord session;
    bool counts;
    double runtime;
    double unconfirmed;
  };
  SessionRecord zero = session("2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z");
  zero.intervals.clear();
  SessionRecord outside = session("2024-04-30T08:00:00Z", "2024-05-01T12:00:00Z", shop,
                                  {{utc("2024-04-30T08:00:00Z"), utc("2024-04-30T09:00:00Z")}});
  const Case cases[] = {
      {"zero length inside", zero, true, 0, 7},
      {"ends at the start", session("2024-04-30T20:00:00Z", "2024-04-30T22:00:00Z"), false, 0, 0},
      {"starts at the end", session("2024-05-01T22:00:00Z", "2024-05-01T23:00:00Z"), false, 0, 0},
      {"starts before", session("2024-04-30T21:00:00Z", "2024-04-30T23:00:00Z"), true, 3600, 7},
      {"ends after", session("2024-05-01T21:00:00Z", "2024-05-01T23:00:00Z"), true, 3600, 0},
      {"awake only outside", outside, true, 0, 7},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    SessionRecord counted = item.session;
    counted.unconfirmed = 7;
    counted.crashes = 2;
    const ActivityReport report =
        ActivityReport::make({counted}, mayFirst, ActivityGrouping::project, names, {}, berlin);
    if (!item.counts) {
      EXPECT_TRUE(report.totals.empty());
      continue;
    }
    ASSERT_EQ(report.totals.size(), 1u);
    EXPECT_EQ(
        report.totals[0],
        (ActivityGroupTotal{{shop.description(), "Shop"}, item.runtime, item.unconfirmed, 1, 2}));
    EXPECT_EQ(report.totalRuntime, item.runtime);
    EXPECT_EQ(report.days.empty(), item.runtime == 0);
  }
  const ActivityReport empty =
      ActivityReport::make({}, mayFirst, ActivityGrouping::tag, names, {}, berlin);
  EXPECT_EQ(empty, (ActivityReport{mayFirst, ActivityGrouping::tag, {}, {}, 0}));
}

TEST(ActivityReport, SplitsAwakeTimeAtTheCalendarsMidnights) {
  const DateInterval wide{utc("2024-01-01T00:00:00Z"), utc("2025-01-01T00:00:00Z")};
  // 22:00 to 02:00 in Berlin.
  EXPECT_EQ(ActivityReport::awakeByDay({{utc("2024-05-01T20:00:00Z"), utc("2024-05-02T00:00:00Z")}},
                                       wide, berlin),
            (DaySeconds{{utc("2024-04-30T22:00:00Z"), 7200}, {utc("2024-05-01T22:00:00Z"), 7200}}));
  // 30 March to 1 April: the middle day has 23 hours.
  EXPECT_EQ(
      ActivityReport::awakeByDay({{utc("2024-03-29T23:00:00Z"), utc("2024-03-31T22:00:00Z")}}, wide,
                                 berlin),
      (DaySeconds{{utc("2024-03-29T23:00:00Z"), 86400}, {utc("2024-03-30T23:00:00Z"), 82800}}));
  // 27 October has 25.
  EXPECT_EQ(ActivityReport::awakeByDay({{utc("2024-10-26T22:00:00Z"), utc("2024-10-27T23:00:00Z")}},
                                       wide, berlin),
            (DaySeconds{{utc("2024-10-26T22:00:00Z"), 90000}}));
}

TEST(ActivityReport, GroupsByTagOrProject) {
  const SessionRecord tagged = session("2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", shop);
  const SessionRecord untagged = session("2024-05-01T10:00:00Z", "2024-05-01T10:30:00Z", blog);
  const ProjectTags tags{{shop, {"work", "client"}}};
  const ActivityReport byTag = ActivityReport::make({tagged, untagged}, mayFirst,
                                                    ActivityGrouping::tag, names, tags, berlin);
  EXPECT_EQ(byTag.totalRuntime, 5400);
  ASSERT_EQ(byTag.totals.size(), 3u);
  EXPECT_EQ(byTag.totals[0].group, (ActivityGroupKey{"client", "client"}));
  EXPECT_EQ(byTag.totals[1].group, (ActivityGroupKey{"work", "work"}));
  EXPECT_EQ(byTag.totals[1].runtime, 3600);
  EXPECT_EQ(byTag.totals[2].group, ActivityGroupKey::untagged());
  EXPECT_EQ(byTag.totals[2].group.id, "");

  // A project gone from the names map is grouped under each name it was recorded with.
  SessionRecord renamed = tagged;
  renamed.id = SessionID::random();
  renamed.name = "older";
  const ActivityReport removed =
      ActivityReport::make({tagged, renamed}, mayFirst, ActivityGrouping::project, {}, {}, berlin);
  ASSERT_EQ(removed.totals.size(), 2u);
  EXPECT_EQ(removed.totals[0].group.name, "older (removed)");
  EXPECT_EQ(removed.totals[1].group.name, "recorded (removed)");
  EXPECT_EQ(removed.days.size(), 2u);
}

TEST(ActivityReport, OrdersEqualRuntimesByNameThenID) {
  const AppID third{test::fixedUuid(3)};
  const ProjectNames sameNames{{shop, "Same"}, {blog, "Same"}, {third, "Another"}};
  const std::vector<SessionRecord> sessions{
      session("2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", blog),
      session("2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", shop),
      session("2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", third)};
  const ActivityReport report =
      ActivityReport::make(sessions, mayFirst, ActivityGrouping::project, sameNames, {}, berlin);
  ASSERT_EQ(report.totals.size(), 3u);
  EXPECT_EQ(report.totals[0].group.name, "Another");
  EXPECT_EQ(report.totals[1].group.id, shop.description());
  EXPECT_EQ(report.totals[2].group.id, blog.description());
  EXPECT_EQ(report.days[1].group.id, shop.description());
}

TEST(ActivityRange, ResolvesWeeksMonthsAndCustomDays) {
  struct Case {
    ActivityRange::Kind kind;
    const char* now;
    DateInterval interval;
  };
  const Case cases[] = {
      // 31 March 2024, 12:00: last month is the whole of February.
      {ActivityRange::Kind::lastMonth,
       "2024-03-31T10:00:00Z",
       {utc("2024-01-31T23:00:00Z"), utc("2024-02-29T23:00:00Z")}},
      {ActivityRange::Kind::thisMonth,
       "2024-03-31T10:00:00Z",
       {utc("2024-02-29T23:00:00Z"), utc("2024-03-31T22:00:00Z")}},
      // Monday 6 May 2024: last week runs from Monday 29 April.
      {ActivityRange::Kind::lastWeek,
       "2024-05-06T08:00:00Z",
       {utc("2024-04-28T22:00:00Z"), utc("2024-05-05T22:00:00Z")}},
      {ActivityRange::Kind::thisWeek,
       "2024-05-06T08:00:00Z",
       {utc("2024-05-05T22:00:00Z"), utc("2024-05-12T22:00:00Z")}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.now);
    EXPECT_EQ(ActivityRange{item.kind}.interval(utc(item.now), berlin), item.interval);
  }
  const Date third = utc("2024-03-03T12:00:00Z");
  const Date fifth = utc("2024-03-05T08:00:00Z");
  EXPECT_EQ(ActivityRange::customDays(third, fifth, berlin).custom,
            (DateInterval{utc("2024-03-02T23:00:00Z"), utc("2024-03-05T23:00:00Z")}));
  EXPECT_EQ(ActivityRange::customDays(third, third, berlin).custom,
            (DateInterval{utc("2024-03-02T23:00:00Z"), utc("2024-03-03T23:00:00Z")}));
  EXPECT_EQ(ActivityRange::customDays(fifth, third, berlin).custom,
            (DateInterval{utc("2024-03-04T23:00:00Z"), utc("2024-03-05T23:00:00Z")}));
}

TEST(ActivityStats, WeeklyRuntimesEndWithTheCurrentWeek) {
  const std::vector<SessionRecord> sessions{
      session("2024-05-07T08:00:00Z", "2024-05-07T09:00:00Z"),
      session("2024-04-30T08:00:00Z", "2024-04-30T08:30:00Z")};
  const std::vector<double> weeks =
      ActivityStats::weeklyRuntimes(sessions, 12, utc("2024-05-08T12:00:00Z"), berlin);
  ASSERT_EQ(weeks.size(), 12u);
  EXPECT_EQ(weeks[11], 3600);
  EXPECT_EQ(weeks[10], 1800);
  EXPECT_EQ(weeks[9], 0);
  EXPECT_TRUE(
      ActivityStats::weeklyRuntimes(sessions, 0, utc("2024-05-08T12:00:00Z"), berlin).empty());
}

}  // namespace
}  // namespace pierwick
