#include "core/activity/activity_csv.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

using test::utc;

const ActivityCalendar berlin("Europe/Berlin", "de_DE");
const AppID shop{test::fixedUuid(1)};
const AppID blog{test::fixedUuid(2)};
const std::string header =
    "date,project,tags_now,tags_at_session,start,end,runtime_hours,unconfirmed_hours,recovered\r\n";
// 1 May 2024 00:00 to 3 May 00:00 in Berlin (UTC+2).
const DateInterval twoDays{utc("2024-04-30T22:00:00Z"), utc("2024-05-02T22:00:00Z")};

SessionRecord session(const char* start, const char* end, std::vector<AwakeInterval> intervals,
                      AppID app = shop) {
  SessionRecord record;
  record.id = SessionID{test::fixedUuid(50)};
  record.app = app;
  record.name = "Recorded";
  record.start = utc(start);
  record.end = utc(end);
  record.intervals = std::move(intervals);
  return record;
}

TEST(ActivityCSV, GuardsFormulasAndQuotesWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"-42", "'-42"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"@me", "'@me"},
      {"\tcmd", "'\tcmd"},
      {"\r=1", "\"'\r=1\""},
      {"a-b=c", "a-b=c"},
      {"Web, API", "\"Web, API\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"-1,5", "\"'-1,5\""},
  };
  for (const auto& [field, written] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(ActivityCSV::csvText({{field, "x"}}), written + ",x\r\n");
  }
}

TEST(ActivityCSV, SummaryRowsFollowTheTotals) {
  ActivityReport report;
  report.totals = {{{"a", "Web, API"}, 5400, 1800, 3, 1}, {{"b", "-7"}, 0, 0, 1, 0}};
  EXPECT_EQ(ActivityCSV::report(report),
            "group,runtime_hours,unconfirmed_hours,sessions,crashes\r\n"
            "\"Web, API\",1.50,0.50,3,1\r\n"
            "'-7,0.00,0.00,1,0\r\n");
}

TEST(ActivityCSV, SessionsGetOneRowPerDay) {
  // 22:00 to 02:00 in Berlin, half an hour of it unconfirmed.
  SessionRecord night = session("2024-05-01T20:00:00Z", "2024-05-02T00:00:00Z",
                                {{utc("2024-05-01T20:00:00Z"), utc("2024-05-02T00:00:00Z")}});
  night.unconfirmed = 1800;
  night.recovered = true;
  night.tags = {"old"};
  EXPECT_EQ(ActivityCSV::sessions({night}, twoDays, {{shop, "Shop"}}, {{shop, {"x", "y"}}}, berlin),
            header +
                "2024-05-01,Shop,x;y,old,2024-05-01 22:00,2024-05-02 00:00,2.00,0.00,true\r\n"
                "2024-05-02,Shop,x;y,old,2024-05-02 00:00,2024-05-02 02:00,2.00,0.50,true\r\n");
}

TEST(ActivityCSV, TheLastDayCarriesTheUnconfirmedTime) {
  struct Case {
    const char* what;
    SessionRecord session;
    std::string rows;
  };
  SessionRecord atMidnight = session("2024-05-01T20:00:00Z", "2024-05-01T22:00:00Z",
                                     {{utc("2024-05-01T20:00:00Z"), utc("2024-05-01T22:00:00Z")}});
  atMidnight.unconfirmed = 3600;
  SessionRecord quietLastDay =
      session("2024-05-01T20:00:00Z", "2024-05-01T23:00:00Z",
              {{utc("2024-05-01T20:00:00Z"), utc("2024-05-01T21:00:00Z")}});
  quietLastDay.unconfirmed = 3600;
  SessionRecord pastTheEnd = session("2024-05-02T20:00:00Z", "2024-05-04T10:00:00Z",
                                     {{utc("2024-05-02T20:00:00Z"), utc("2024-05-02T21:00:00Z")},
                                      {utc("2024-05-03T08:00:00Z"), utc("2024-05-03T09:00:00Z")}});
  pastTheEnd.unconfirmed = 3600;
  const Case cases[] = {
      {"ends at midnight", atMidnight,
       "2024-05-01,R,,,2024-05-01 22:00,2024-05-02 00:00,2.00,1.00,false\r\n"},
      {"no awake time on its last day", quietLastDay,
       "2024-05-01,R,,,2024-05-01 22:00,2024-05-02 00:00,1.00,0.00,false\r\n"
       "2024-05-02,R,,,2024-05-02 00:00,2024-05-02 01:00,0.00,1.00,false\r\n"},
      {"runs past the period", pastTheEnd,
       "2024-05-02,R,,,2024-05-02 22:00,2024-05-03 00:00,1.00,0.00,false\r\n"},
      {"zero length", session("2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", {}),
       "2024-05-01,R,,,2024-05-01 12:00,2024-05-01 12:00,0.00,0.00,false\r\n"},
      {"outside", session("2024-05-03T10:00:00Z", "2024-05-03T11:00:00Z", {}), ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    EXPECT_EQ(ActivityCSV::sessions({item.session}, twoDays, {{shop, "R"}}, {}, berlin),
              header + item.rows);
  }
}

TEST(ActivityCSV, SessionsWithOneStartSortByProjectThenSession) {
  SessionRecord second = session("2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", {}, blog);
  SessionRecord first = session("2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", {}, shop);
  const std::string text =
      ActivityCSV::sessions({second, first}, twoDays, {{shop, "S"}, {blog, "B"}}, {}, berlin);
  EXPECT_LT(text.find(",S,"), text.find(",B,"));
  EXPECT_EQ(ActivityCSV::sessions({}, twoDays, {}, {}, berlin), header);
}

}  // namespace
}  // namespace pierwick
