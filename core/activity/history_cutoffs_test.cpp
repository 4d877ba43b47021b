#include "core/activity/history_cutoffs.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/base/json.h"

namespace pierwick {
namespace {

using test::utc;

const AppID app{test::fixedUuid(1)};

SessionRecord morningSession() {
  SessionRecord session;
  session.id = SessionID{test::fixedUuid(2)};
  session.app = app;
  session.start = utc("2024-05-01T09:00:00Z");
  session.end = utc("2024-05-01T11:00:00Z");
  session.intervals = {{utc("2024-05-01T09:00:00Z"), utc("2024-05-01T09:30:00Z")},
                       {utc("2024-05-01T09:45:00Z"), utc("2024-05-01T11:00:00Z")}};
  session.runs = 4;
  session.crashes = 2;
  session.restarts = 1;
  return session;
}

RunRecord morningRun(double awake) {
  RunRecord run;
  run.id = RunID{test::fixedUuid(3)};
  run.app = app;
  run.start = utc("2024-05-01T09:00:00Z");
  run.end = utc("2024-05-01T11:00:00Z");
  run.awake = awake;
  run.readyAfter = 4;
  return run;
}

HistoryCutoffs cutAt(const char* text) { return HistoryCutoffs{utc(text), {}}; }

TEST(HistoryCutoffs, TrimsRemovesOrKeepsEachLine) {
  SessionRecord trimmed = morningSession();
  trimmed.start = utc("2024-05-01T10:00:00Z");
  trimmed.intervals = {{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T11:00:00Z")}};
  EXPECT_EQ(cutAt("2024-05-01T10:00:00Z").apply(HistoryLine{morningSession()}),
            HistoryLine{trimmed});

  RunRecord run = morningRun(7200);
  run.start = utc("2024-05-01T10:00:00Z");
  run.awake = 3600;
  run.readyAfter.reset();
  EXPECT_EQ(cutAt("2024-05-01T10:00:00Z").apply(HistoryLine{morningRun(7200)}), HistoryLine{run});
  run.awake = 1800;
  EXPECT_EQ(cutAt("2024-05-01T10:00:00Z").apply(HistoryLine{morningRun(1800)}), HistoryLine{run});

  const HistoryLine line{morningSession()};
  EXPECT_EQ(cutAt("2024-05-01T11:00:00Z").apply(line), std::nullopt);  // ends at the cut
  EXPECT_EQ(cutAt("2024-05-01T09:00:00Z").apply(line), line);          // starts at it
  EXPECT_EQ(HistoryCutoffs{}.apply(line), line);
  EXPECT_EQ((HistoryCutoffs{std::nullopt, {{"other", utc("2024-05-02T00:00:00Z")}}}.apply(line)),
            line);
}

TEST(HistoryCutoffs, TheLaterOfAllAndTheAppsOwnCounts) {
  const HistoryCutoffs earlyAll{utc("2024-05-01T10:00:00Z"),
                                {{app.description(), utc("2024-05-01T12:00:00Z")}}};
  const HistoryCutoffs lateAll{utc("2024-05-01T12:00:00Z"),
                               {{app.description(), utc("2024-05-01T10:00:00Z")}}};
  EXPECT_EQ(earlyAll.cutoff(app), utc("2024-05-01T12:00:00Z"));
  EXPECT_EQ(lateAll.cutoff(app), utc("2024-05-01T12:00:00Z"));
  EXPECT_EQ(HistoryCutoffs{}.cutoff(app), std::nullopt);
}

TEST(HistoryCutoffs, FileFormNeedsApps) {
  EXPECT_THROW(json::parse(R"({"all":"2024-05-01T10:00:00.000Z"})").get<HistoryCutoffs>(),
               DecodeError);
  EXPECT_EQ(json::parse(R"({"apps":{}})").get<HistoryCutoffs>(), HistoryCutoffs{});
  const HistoryCutoffs cutoffs{utc("2024-05-01T10:00:00Z"),
                               {{app.description(), utc("2024-05-01T12:00:00.5Z")}}};
  EXPECT_EQ(json(cutoffs).dump(), R"({"all":"2024-05-01T10:00:00.000Z","apps":{")" +
                                      app.description() + R"(":"2024-05-01T12:00:00.500Z"}})");
  EXPECT_EQ(json(cutoffs).get<HistoryCutoffs>(), cutoffs);
}

TEST(HistoryRetention, CountsBackInTheCalendarWithoutWrapping) {
  const ActivityCalendar berlin("Europe/Berlin", "de_DE");
  struct Case {
    HistoryRetention retention;
    const char* now;
    std::optional<const char*> cutoff;
  };
  const Case cases[] = {
      // 29 February 2024 at 10:30 in Berlin (UTC+1).
      {HistoryRetention::year, "2024-02-29T09:30:00Z", "2023-02-28T09:30:00Z"},
      // 31 August 2024 at 12:00 in Berlin (UTC+2) back to 29 February (UTC+1).
      {HistoryRetention::sixMonths, "2024-08-31T10:00:00Z", "2024-02-29T11:00:00Z"},
      {HistoryRetention::sixMonths, "2023-08-31T10:00:00Z", "2023-02-28T11:00:00Z"},
      {HistoryRetention::forever, "2024-08-31T10:00:00Z", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.now);
    const std::optional<Date> expected =
        item.cutoff ? std::optional<Date>(utc(*item.cutoff)) : std::nullopt;
    EXPECT_EQ(retentionCutoff(item.retention, utc(item.now), berlin), expected);
  }
  EXPECT_EQ(historyRetentionFromText("sixMonths"), HistoryRetention::sixMonths);
  EXPECT_EQ(historyRetentionFromText("Year"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
