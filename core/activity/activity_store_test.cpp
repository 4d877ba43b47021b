#include "core/activity/activity_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::utc;
namespace fs = std::filesystem;

const AppID shop{test::fixedUuid(1)};
const AppID blog{test::fixedUuid(2)};
const ProcessBirth me{100, 5, 6, "boot"};

ActivityCalendar berlin() { return ActivityCalendar("Europe/Berlin", "de_DE"); }

SessionRecord session(int number, const char* start, const char* end, AppID app = shop) {
  SessionRecord record;
  record.id = SessionID{test::fixedUuid(number)};
  record.app = app;
  record.start = utc(start);
  record.end = utc(end);
  record.intervals = {{record.start, record.end}};
  return record;
}

RunRecord run(int number, const SessionRecord& owner) {
  RunRecord record;
  record.id = RunID{test::fixedUuid(number)};
  record.app = owner.app;
  record.service = "web";
  record.session = owner.id;
  record.start = owner.start;
  record.end = owner.end;
  return record;
}

std::vector<EncodedLine> encoded(const std::vector<HistoryLine>& lines) {
  std::vector<EncodedLine> result;
  for (const HistoryLine& line : lines) {
    result.push_back(*EncodedLine::of(line));
  }
  return result;
}

void record(ActivityStore& store, const std::vector<HistoryLine>& lines,
            const std::optional<OpenActivity>& open = std::nullopt,
            const ProcessBirth& owner = me) {
  const std::lock_guard writing(store.writers());
  store.lockHistory([&] { store.record(encoded(lines), open, owner); });
}

const DateInterval always{utc("2000-01-01T00:00:00Z"), utc("2100-01-01T00:00:00Z")};

std::vector<SessionRecord> allSessions(
    ActivityStore& store,
    const ActivityStore::IsAlive& isAlive = [](const ProcessBirth&) { return true; }) {
  return store.sessions(always, {}, me, false, isAlive, std::nullopt);
}

class ActivityStoreTest : public ::testing::Test {
protected:
  test::TempDir dir;
  BlockingPool pool{1};
  ActivityStore store{pool, dir.path(), berlin()};
  fs::path history() const { return dir.path() / "history"; }
};

TEST_F(ActivityStoreTest, ReadingAnEmptyFolderFindsNothingAndCreatesNothing) {
  const std::vector<std::string> before = test::namesIn(history());
  EXPECT_TRUE(allSessions(store).empty());
  EXPECT_TRUE(store.runs(session(1, "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"), {}).empty());
  EXPECT_EQ(store.cutoffs(), HistoryCutoffs{});
  EXPECT_EQ(test::namesIn(history()), before);
}

TEST_F(ActivityStoreTest, FilesRecordsByTheMonthOfTheirEndInTheCalendarsZone) {
  // 28 February 23:00 to 1 March 00:30 in Berlin.
  const SessionRecord night = session(1, "2024-02-28T22:00:00Z", "2024-02-29T23:30:00Z");
  record(store, {HistoryLine{night}});
  EXPECT_TRUE(fs::exists(history() / "2024-03.jsonl"));
  EXPECT_EQ(allSessions(store), std::vector<SessionRecord>{night});
}

TEST_F(ActivityStoreTest, QueriesReadFromAMonthBeforeTheirStartAndIgnoreOtherNames) {
  // Every session overlaps the query; only the file it sits in decides whether it is read.
  const auto lineOf = [](int number) {
    return HistoryCodec::encodeLine(
               HistoryLine{session(number, "2024-03-10T10:00:00Z", "2024-03-10T11:00:00Z")}) +
           "\n";
  };
  test::writeFile(history() / "2024-01.jsonl", lineOf(1));
  test::writeFile(history() / "2024-02.jsonl", lineOf(2));
  test::writeFile(history() / "2024-09.jsonl", lineOf(3));
  int number = 10;
  for (const char* name : {"2024-3.jsonl", "24-03.jsonl", "2024-13.jsonl", "2024-04.json"}) {
    test::writeFile(history() / name, lineOf(number++));
  }
  const DateInterval march{utc("2024-03-01T00:00:00Z"), utc("2024-04-01T00:00:00Z")};
  const auto isAlive = [](const ProcessBirth&) { return true; };
  const auto found = store.sessions(march, {}, me, false, isAlive, std::nullopt);
  std::vector<SessionID> ids;
  for (const SessionRecord& record : found) {
    ids.push_back(record.id);
  }
  EXPECT_EQ(ids,
            (std::vector<SessionID>{SessionID{test::fixedUuid(2)}, SessionID{test::fixedUuid(3)}}));
  EXPECT_TRUE(store.sessions(march, {}, me, false, isAlive, std::set<AppID>{}).empty());
  EXPECT_EQ(store.sessions(march, {}, me, false, isAlive, std::set<AppID>{shop}).size(), 2u);
}

TEST_F(ActivityStoreTest, AnUnfinishedLastLineStaysALineOfItsOwn) {
  const SessionRecord first = session(1, "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z");
  const SessionRecord second = session(2, "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z");
  test::writeFile(history() / "2024-05.jsonl", R"({"v":1,"kind":"sess)");
  record(store, {HistoryLine{first}, HistoryLine{run(3, first)}});
  record(store, {HistoryLine{second}});
  EXPECT_EQ(allSessions(store), (std::vector<SessionRecord>{first, second}));
  EXPECT_EQ(store.runs(first, {}), std::vector<RunRecord>{run(3, first)});
  const std::string content = test::contentOf(history() / "2024-05.jsonl");
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 4);
}

TEST_F(ActivityStoreTest, ListsOtherProcessesOpenSessionsAsLiveWhileTheyRun) {
  OpenSession open;
  open.id = SessionID{test::fixedUuid(7)};
  open.app = blog;
  open.start = utc("2024-05-01T10:00:00Z");
  open.current = utc("2024-05-01T10:00:00Z");
  const ProcessBirth reusedPid{me.pid, me.startSec + 1, 0, "boot"};
  record(store, {}, OpenActivity{reusedPid, utc("2024-05-01T10:20:00Z"), {open}, {}}, reusedPid);
  std::vector<ProcessBirth> asked;
  const auto sessions = allSessions(store, [&asked](const ProcessBirth& owner) {
    asked.push_back(owner);
    return false;
  });
  EXPECT_EQ(asked, std::vector<ProcessBirth>{reusedPid});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].end, utc("2024-05-01T10:20:00Z"));
  EXPECT_EQ(sessions[0].runtime(), 1200);
  EXPECT_FALSE(sessions[0].isLive);
  EXPECT_TRUE(allSessions(store).at(0).isLive);
}

TEST_F(ActivityStoreTest, RecordingNothingRemovesOnlyTheOwnersElement) {
  OpenActivity mine{me, utc("2024-05-01T10:00:00Z"), {}, {}};
  mine.runs.push_back(OpenRun{RunID{test::fixedUuid(9)}, shop, "web", std::nullopt,
                              utc("2024-05-01T09:00:00Z"), false, std::nullopt});
  record(store, {}, mine);
  const fs::path open = history() / "open.json";
  const std::uint64_t inode = test::inodeOf(open);
  record(store, {}, mine);
  EXPECT_EQ(test::inodeOf(open), inode);  // unchanged, not rewritten
  record(store, {}, std::nullopt);
  EXPECT_EQ(test::contentOf(open), "[]");
  EXPECT_FALSE(fs::exists(history() / "2024-05.jsonl"));
}

TEST_F(ActivityStoreTest, RecordingAppliesTheStoredCutoffs) {
  test::writeFile(history() / "cutoffs.json",
                  R"({"apps":{")" + shop.description() + R"(":"2024-05-01T10:30:00.000Z"}})");
  const SessionRecord cut = session(1, "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z");
  const SessionRecord gone = session(2, "2024-05-01T09:00:00Z", "2024-05-01T10:00:00Z");
  const SessionRecord other = session(3, "2024-05-01T09:00:00Z", "2024-05-01T10:00:00Z", blog);
  record(store, {HistoryLine{cut}, HistoryLine{gone}, HistoryLine{other}});
  const auto sessions = allSessions(store);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], other);
  EXPECT_EQ(sessions[1].start, utc("2024-05-01T10:30:00Z"));
  EXPECT_EQ(store.cutoffs().apps.size(), 1u);
}

TEST(ActivityStore, TwoProcessesRecordingAtOnceKeepEveryLineIntact) {
  test::TempDir dir;
  constexpr int linesEach = 200;
  const auto writer = [&dir](int first) {
    return [&dir, first] {
      BlockingPool pool(1);
      ActivityStore store(pool, dir.path(), berlin());
      for (int index = 0; index < linesEach; ++index) {
        SessionRecord line = session(first + index, "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z");
        line.name = std::string(300, 'x');  // long lines make torn writes visible
        record(store, {HistoryLine{line}});
      }
      return 0;
    };
  };
  test::ForkedChild one(writer(1000));
  test::ForkedChild two(writer(5000));
  EXPECT_EQ(one.exitStatus(), 0);
  EXPECT_EQ(two.exitStatus(), 0);
  const auto decoded =
      HistoryCodec::decodeLines(test::contentOf(dir.path() / "history" / "2024-05.jsonl"));
  EXPECT_EQ(decoded.lines.size(), 2u * linesEach);
  EXPECT_EQ(decoded.unreadable, 0u);
}

TEST(ActivityStore, AQueryGivesUpWaitingForABusyLock) {
  test::TempDir dir;
  const fs::path history = dir.path() / "history";
  fs::create_directories(history);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  test::ForkedChild holder([&history, &ready] {
    const int descriptor = ::open((history / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(descriptor, LOCK_EX);
    [[maybe_unused]] const ssize_t written = ::write(ready[1], "x", 1);
    ::pause();  // until killed
    return 0;
  });
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  BlockingPool pool(1);
  ActivityStore store(pool, dir.path(), berlin());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(allSessions(store).empty());
  const auto waited = std::chrono::steady_clock::now() - started;
  // It waited for the lock, then read without it rather than waiting on.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace pierwick
