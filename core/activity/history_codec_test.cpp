#include "core/activity/history_codec.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/activity/history_dedupe.h"

namespace pierwick {
namespace {

using namespace std::chrono;
using test::utc;

const Uuid appUuid = *Uuid::parse("abcdef01-2345-4678-89ab-cdef01234567");
const Uuid sessionUuid = *Uuid::parse("11111111-2222-4333-8444-55555555aaaa");
const Uuid runUuid = *Uuid::parse("99999999-8888-4777-8666-55555555bbbb");

SessionRecord sampleSession() {
  SessionRecord session;
  session.id = SessionID{sessionUuid};
  session.app = AppID{appUuid};
  session.name = "web/api";
  session.tags = {"client/a", "b"};
  session.start = utc("2024-05-01T10:00:00Z");
  session.end = utc("2024-05-01T11:00:00.500Z");
  session.intervals = {{utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:30:00.250Z")},
                       {utc("2024-05-01T10:45:00Z"), utc("2024-05-01T11:00:00.500Z")}};
  session.unconfirmed = 12.5;
  session.runs = 3;
  session.crashes = 1;
  session.restarts = 2;
  session.recovered = true;
  return session;
}

RunRecord sampleRun() {
  RunRecord run;
  run.id = RunID{runUuid};
  run.app = AppID{appUuid};
  run.service = "api/v1";
  run.session = SessionID{sessionUuid};
  run.start = utc("2024-05-01T10:00:00Z");
  run.end = utc("2024-05-01T10:30:00Z");
  run.awake = 1800;
  run.reason = RunEndReason::crashed;
  run.exit = ExitStatus::signaled(9);
  run.automatic = true;
  run.readyAfter = 3.5;
  return run;
}

TEST(HistoryCodec, WritesGoldenLinesWithUnescapedSlashes) {
  EXPECT_EQ(HistoryCodec::encodeLine(HistoryLine{sampleSession()}),
            R"({"app":"ABCDEF01-2345-4678-89AB-CDEF01234567","crashes":1,)"
            R"("end":"2024-05-01T11:00:00.500Z","id":"11111111-2222-4333-8444-55555555AAAA",)"
            R"("intervals":[["2024-05-01T10:00:00.000Z","2024-05-01T10:30:00.250Z"],)"
            R"(["2024-05-01T10:45:00.000Z","2024-05-01T11:00:00.500Z"]],"kind":"session",)"
            R"("name":"web/api","recovered":true,"restarts":2,"runs":3,"runtime":2700.75,)"
            R"("start":"2024-05-01T10:00:00.000Z","tags":["client/a","b"],"unconfirmed":12.5,)"
            R"("v":1})");
  EXPECT_EQ(HistoryCodec::encodeLine(HistoryLine{sampleRun()}),
            R"({"app":"ABCDEF01-2345-4678-89AB-CDEF01234567","auto":true,"awake":1800.0,)"
            R"("end":"2024-05-01T10:30:00.000Z","exit":{"signaled":{"_0":9}},)"
            R"("id":"99999999-8888-4777-8666-55555555BBBB","kind":"run","readyAfter":3.5,)"
            R"("reason":"crashed","service":"api/v1",)"
            R"("session":"11111111-2222-4333-8444-55555555AAAA",)"
            R"("start":"2024-05-01T10:00:00.000Z","v":1})");
}

TEST(HistoryCodec, RecordsOfWholeMillisecondsReadBackEqual) {
  RunRecord bare = sampleRun();
  bare.session.reset();
  bare.exit.reset();
  bare.readyAfter.reset();
  bare.awake = 0.1 + 0.2;  // not a short decimal: must still read back as the same double
  for (const HistoryLine& line :
       {HistoryLine{sampleSession()}, HistoryLine{sampleRun()}, HistoryLine{bare}}) {
    EXPECT_EQ(HistoryCodec::decodeLine(HistoryCodec::encodeLine(line)), line);
  }
}

TEST(HistoryCodec, DateTextRoundsToTheMillisecond) {
  const Date second = utc("2024-05-01T12:34:56Z");
  const std::pair<Date, std::string_view> cases[] = {
      {second + milliseconds(250), "2024-05-01T12:34:56.250Z"},
      {second + microseconds(400), "2024-05-01T12:34:56.000Z"},
      {second + microseconds(500), "2024-05-01T12:34:56.001Z"},
      {second + microseconds(999'500), "2024-05-01T12:34:57.000Z"},
      {Date{} - milliseconds(250), "1969-12-31T23:59:59.750Z"},
      {Date{} - microseconds(500), "1969-12-31T23:59:59.999Z"},  // half away from zero
      {Date{} - seconds(86400 * 365), "1969-01-01T00:00:00.000Z"},
  };
  for (const auto& [date, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(HistoryCodec::dateText(date), text);
    EXPECT_EQ(HistoryCodec::parseDate(text), HistoryCodec::roundedToMillisecond(date));
  }
}

TEST(HistoryCodec, ParsesBothDateFormsAndNamesWhatItRefuses) {
  EXPECT_EQ(HistoryCodec::parseDate("2024-05-01T12:34:56Z"),
            Date{sys_days{2024y / May / 1} + 12h + 34min + 56s});
  EXPECT_EQ(HistoryCodec::parseDate("2024-05-01T12:34:56.0005Z"),
            Date{sys_days{2024y / May / 1} + 12h + 34min + 56s + 1ms});
  for (const std::string_view text : {"yesterday", "2024-05-01 12:34:56Z", "2024-05-01T12:34:56.Z",
                                      "2024-13-01T12:34:56Z", "2024-05-01T12:34:56"}) {
    SCOPED_TRACE(text);
    try {
      HistoryCodec::parseDate(text);
      ADD_FAILURE() << "parsed";
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.what(), "not an ISO-8601 date: " + std::string(text));
    }
  }
}

TEST(HistoryCodec, ReadsOnlyWhatTheFormatAllows) {
  const std::string app = R"("app":"ABCDEF01-2345-4678-89AB-CDEF01234567")";
  const std::string session = R"("id":"11111111-2222-4333-8444-55555555aaaa")";
  const std::string run = R"("id":"99999999-8888-4777-8666-55555555bbbb")";
  const std::string times = R"("start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z")";
  const std::string runBody = "{" + app + "," + run + "," + times +
                              R"(,"service":"web","awake":5,"reason":"exited","kind":"run")";
  const std::string sessionBody = "{" + app + "," + session + "," + times + R"(,"kind":"session")";
  struct Case {
    std::string line;
    bool readable;
  };
  const Case cases[] = {
      {sessionBody + R"(,"v":1})", true},
      {sessionBody + R"(,"v":2})", false},
      {"{" + app + "," + session + R"(,"start":"2024-05-01T10:00:00Z","kind":"session","v":1})",
       false},  // no end
      {sessionBody + R"(,"runs":1.5,"v":1})", false},
      {sessionBody + R"(,"runs":"1","v":1})", false},
      {sessionBody + R"(,"intervals":[["2024-05-01T10:00:00Z"]],"v":1})", false},
      {sessionBody + R"(,"recovered":1,"v":1})", false},
      {runBody + R"(,"auto":false,"v":1})", true},
      {runBody + R"(,"v":1})", false},  // no auto
      {runBody + R"(,"auto":false,"exit":{"exited":{"_0":0},"signaled":{"_0":9}},"v":1})", false},
      {runBody + R"(,"auto":false,"exit":{"stopped":{"_0":0}},"v":1})", false},
      {runBody + R"(,"auto":false,"exit":{},"v":1})", false},
      {runBody + R"(,"auto":false,"reason":"Exited","v":1})", false},
      {R"({"kind":"Session","v":1})", false},
      {R"({"kind":"note","v":1})", false},
      {R"([1,2])", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.line);
    EXPECT_EQ(HistoryCodec::decodeLine(item.line).has_value(), item.readable);
  }
}

TEST(HistoryCodec, FillsOptionalKeysAndRecomputesTheRuntime) {
  const auto line = HistoryCodec::decodeLine(
      R"({"app":"abcdef01-2345-4678-89ab-cdef01234567","id":"11111111-2222-4333-8444-55555555aaaa",)"
      R"("start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z","name":null,"runtime":99,)"
      R"("intervals":[["2024-05-01T10:00:00Z","2024-05-01T10:10:00Z","extra"]],"future":1,)"
      R"("kind":"session","v":1})");
  ASSERT_TRUE(line);
  const auto& session = std::get<SessionRecord>(line->record);
  EXPECT_EQ(session.name, "");
  EXPECT_TRUE(session.tags.empty());
  EXPECT_EQ(session.runtime(), 600);
  EXPECT_EQ(session.unconfirmed, 0);
  EXPECT_EQ(session.runs + session.crashes + session.restarts, 0);
  EXPECT_FALSE(session.recovered);

  const auto run = HistoryCodec::decodeLine(
      R"({"app":"abcdef01-2345-4678-89ab-cdef01234567","id":"99999999-8888-4777-8666-55555555bbbb",)"
      R"("start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z","service":"web","awake":5,)"
      R"("reason":"exited","auto":false,"exit":{"exited":{"_0":0}},"readyAfter":null,)"
      R"("session":null,"kind":"run","v":1})");
  ASSERT_TRUE(run);
  EXPECT_EQ(std::get<RunRecord>(run->record).exit, ExitStatus::exited(0));
  EXPECT_EQ(std::get<RunRecord>(run->record).readyAfter, std::nullopt);
  EXPECT_EQ(std::get<RunRecord>(run->record).session, std::nullopt);
}

TEST(HistoryCodec, SplitsMonthFilesAtLineFeeds) {
  const std::string good = HistoryCodec::encodeLine(HistoryLine{sampleRun()});
  const auto decoded =
      HistoryCodec::decodeLines(good + "\n\n" + good + "\n" + good.substr(0, 40) + "\n" + good);
  EXPECT_EQ(decoded.lines.size(), 3u);
  EXPECT_EQ(decoded.unreadable, 1u);
  EXPECT_EQ(HistoryCodec::decodeLines(good + "\n" + good.substr(0, 30)).unreadable, 1u);
}

TEST(HistoryCodec, RefusesNonFiniteNumbers) {
  RunRecord run = sampleRun();
  run.awake = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(HistoryCodec::encodeLine(HistoryLine{run}), UnencodableRecordError);
  SessionRecord session = sampleSession();
  session.unconfirmed = std::numeric_limits<double>::infinity();
  EXPECT_THROW(HistoryCodec::encodeLine(HistoryLine{session}), UnencodableRecordError);
}

TEST(HistoryDedupe, KeepsTheBestCopyAtTheFirstPosition) {
  RunRecord finishedRun = sampleRun();
  RunRecord liveRun = finishedRun;
  liveRun.isLive = true;
  SessionRecord normal = sampleSession();
  normal.recovered = false;
  SessionRecord recovered = sampleSession();
  EXPECT_EQ(HistoryDedupe::dedupe({HistoryLine{liveRun}, HistoryLine{finishedRun},
                                   HistoryLine{recovered}, HistoryLine{normal}}),
            (std::vector<HistoryLine>{HistoryLine{finishedRun}, HistoryLine{normal}}));

  RunRecord second = finishedRun;
  second.awake = 7;
  EXPECT_EQ(HistoryDedupe::dedupe({HistoryLine{finishedRun}, HistoryLine{second}}),
            std::vector<HistoryLine>{HistoryLine{second}});

  SessionRecord liveSession = normal;
  liveSession.isLive = true;
  EXPECT_EQ(HistoryDedupe::dedupe({HistoryLine{normal}, HistoryLine{liveSession}}),
            std::vector<HistoryLine>{HistoryLine{normal}});

  // A run and a session with one UUID are different records.
  RunRecord sameUuid = finishedRun;
  sameUuid.id = RunID{sessionUuid};
  EXPECT_EQ(HistoryDedupe::dedupe({HistoryLine{sameUuid}, HistoryLine{normal}}).size(), 2u);
}

}  // namespace
}  // namespace pierwick
