#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "core/activity/activity_store.h"
#include "core/activity/activity_test_support.h"
#include "core/activity/history_codec.h"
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
const ProcessBirth ended{200, 7, 8, "boot"};

SessionRecord session(int number, const char* start, const char* end, AppID app = shop) {
  SessionRecord record;
  record.id = SessionID{test::fixedUuid(number)};
  record.app = app;
  record.start = utc(start);
  record.end = utc(end);
  record.intervals = {{record.start, record.end}};
  return record;
}

std::string lineText(const SessionRecord& record) {
  return HistoryCodec::encodeLine(HistoryLine{record}) + "\n";
}

// One app's open session with one run alive, checkpointed at 10:20.
OpenActivity openOf(const ProcessBirth& owner, const AppID& app, int number) {
  OpenSession open;
  open.id = SessionID{test::fixedUuid(number)};
  open.app = app;
  open.start = utc("2024-05-01T10:00:00Z");
  open.current = open.start;
  open.runs = 1;
  const RunID run{test::fixedUuid(number + 1)};
  open.alive = {run};
  return OpenActivity{owner,
                      utc("2024-05-01T10:20:00Z"),
                      {open},
                      {OpenRun{run, app, "web", open.id, open.start, false, std::nullopt}}};
}

OpenActivity joined(OpenActivity first, const OpenActivity& second) {
  first.sessions.insert(first.sessions.end(), second.sessions.begin(), second.sessions.end());
  first.runs.insert(first.runs.end(), second.runs.begin(), second.runs.end());
  return first;
}

class MaintenanceTest : public ::testing::Test {
protected:
  test::TempDir dir;
  BlockingPool pool{1};
  ActivityStore store{pool, dir.path(), ActivityCalendar("Europe/Berlin", "de_DE")};
  fs::path history() const { return dir.path() / "history"; }
  void writeOpen(const std::vector<OpenActivity>& entries) {
    test::writeFile(history() / "open.json", json(entries).dump());
  }
  std::vector<OpenActivity> readOpen() const {
    return json::parse(test::contentOf(history() / "open.json")).get<std::vector<OpenActivity>>();
  }
  std::vector<SessionRecord> sessions() {
    return store.sessions(
        {utc("2000-01-01T00:00:00Z"), utc("2100-01-01T00:00:00Z")}, {}, me, false,
        [](const ProcessBirth&) { return false; }, std::nullopt);
  }
};

TEST_F(MaintenanceTest, ClearingOneAppOrAllRecordsTheCutoff) {
  test::writeFile(history() / "cutoffs.json",
                  R"({"all":"2024-01-01T00:00:00.000Z","apps":{")" + shop.description() +
                      R"(":"2024-09-01T00:00:00.000Z",")" + blog.description() +
                      R"(":"2024-02-01T00:00:00.000Z"}})");
  store.clear(shop, utc("2024-05-01T10:00:00.0004Z"));
  HistoryCutoffs cutoffs = store.cutoffs();
  EXPECT_EQ(cutoffs.all, utc("2024-01-01T00:00:00Z"));
  EXPECT_EQ(cutoffs.apps.at(shop.description()), utc("2024-05-01T10:00:00Z"));  // replaced
  EXPECT_EQ(cutoffs.apps.at(blog.description()), utc("2024-02-01T00:00:00Z"));
  store.clear(std::nullopt, utc("2024-06-01T00:00:00Z"));
  cutoffs = store.cutoffs();
  EXPECT_EQ(cutoffs, (HistoryCutoffs{utc("2024-06-01T00:00:00Z"), {}}));
}

TEST_F(MaintenanceTest, ClearingRewritesOnlyTheMonthsItChanges) {
  const SessionRecord april = session(1, "2024-04-10T10:00:00Z", "2024-04-10T11:00:00Z");
  const SessionRecord mayEarly = session(2, "2024-05-01T09:00:00Z", "2024-05-01T11:00:00Z");
  const SessionRecord mayOther = session(3, "2024-05-01T09:00:00Z", "2024-05-01T11:00:00Z", blog);
  const SessionRecord june = session(4, "2024-06-10T10:00:00Z", "2024-06-10T11:00:00Z");
  test::writeFile(history() / "2024-04.jsonl", lineText(april));
  test::writeFile(history() / "2024-05.jsonl",
                  "not json\n" + lineText(mayEarly) + lineText(mayOther));
  test::writeFile(history() / "2024-06.jsonl", lineText(june));
  struct stat before {};
  ::stat((history() / "2024-06.jsonl").c_str(), &before);

  store.clear(shop, utc("2024-05-01T10:00:00Z"));

  EXPECT_FALSE(fs::exists(history() / "2024-04.jsonl"));
  SessionRecord trimmed = mayEarly;
  trimmed.start = utc("2024-05-01T10:00:00Z");
  trimmed.intervals = {{trimmed.start, trimmed.end}};
  EXPECT_EQ(test::contentOf(history() / "2024-05.jsonl"),
            "not json\n" + lineText(trimmed) + lineText(mayOther));
  struct stat after {};
  ::stat((history() / "2024-06.jsonl").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(MaintenanceTest, ClearingCutsEveryProcesssOpenActivity) {
  writeOpen({openOf(ended, shop, 10), openOf(me, blog, 20)});
  store.clear(std::nullopt, utc("2024-05-01T10:05:00Z"));
  const std::vector<OpenActivity> entries = readOpen();
  EXPECT_EQ(entries.at(0).sessions.at(0).start, utc("2024-05-01T10:05:00Z"));
  EXPECT_EQ(entries.at(1).runs.at(0).start, utc("2024-05-01T10:05:00Z"));
}

TEST_F(MaintenanceTest, AnUnreadableCutoffsFileIsMovedAsideOrNamesItsError) {
  test::writeFile(history() / "cutoffs.json", "{broken");
  store.clear(shop, utc("2024-05-01T10:00:00Z"));
  int movedAside = 0;
  for (const std::string& name : test::namesIn(history())) {
    if (name.starts_with("cutoffs.unreadable-") && name.ends_with("Z.json")) {
      EXPECT_EQ(test::contentOf(history() / name), "{broken");
      ++movedAside;
    }
  }
  EXPECT_EQ(movedAside, 1);
  EXPECT_EQ(store.cutoffs().apps.size(), 1u);

  fs::remove(history() / "cutoffs.json");
  fs::create_directory(history() / "cutoffs.json");
  try {
    store.clear(shop, utc("2024-05-01T10:00:00Z"));
    ADD_FAILURE() << "cleared";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "cannot read cutoffs.json: Is a directory");
  }
}

TEST_F(MaintenanceTest, PruningDeletesTheMonthsThatEndedByTheDate) {
  for (const char* name : {"2024-02.jsonl", "2024-03.jsonl", "2024-04.jsonl", "notes.txt"}) {
    test::writeFile(history() / name, "");
  }
  // 1 April 00:00 in Berlin.
  EXPECT_EQ(store.pruneMonths(utc("2024-03-31T22:00:00Z")), 2);
  EXPECT_TRUE(fs::exists(history() / "2024-04.jsonl"));
  EXPECT_FALSE(fs::exists(history() / "2024-03.jsonl"));
  EXPECT_TRUE(fs::exists(history() / "notes.txt"));
}

TEST_F(MaintenanceTest, RecoveryClosesEndedOwnersAppByApp) {
  const ProcessBirth running{300, 9, 9, "boot"};
  writeOpen({openOf(me, shop, 10), openOf(running, shop, 20),
             joined(openOf(ended, shop, 30), openOf(ended, blog, 40))});
  const auto isAlive = [&running](const ProcessBirth& owner) { return owner == running; };
  const auto keepBlog = [](const OpenActivity& part) { return part.sessions.at(0).app == blog; };
  EXPECT_EQ(store.recover(me, isAlive, keepBlog, {}, std::nullopt), std::vector<AppID>{shop});
  const std::vector<OpenActivity> entries = readOpen();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], openOf(me, shop, 10));
  EXPECT_EQ(entries[1], openOf(running, shop, 20));
  EXPECT_EQ(entries[2], openOf(ended, blog, 40));
  const auto recovered = sessions();
  ASSERT_EQ(recovered.size(), 3u);  // the closed shop session, and the open ones of the others
  EXPECT_TRUE(std::any_of(recovered.begin(), recovered.end(), [](const SessionRecord& record) {
    return record.id == SessionID{test::fixedUuid(30)} && record.recovered && !record.isLive;
  }));

  // Once blog's processes are gone too, the element disappears.
  EXPECT_EQ(store.recover(
                me, isAlive, [](const OpenActivity&) { return false; }, {}, std::nullopt),
            std::vector<AppID>{blog});
  EXPECT_EQ(readOpen().size(), 2u);
  // Nothing left to recover writes nothing.
  const std::uint64_t inode = test::inodeOf(history() / "open.json");
  EXPECT_TRUE(store
                  .recover(
                      me, isAlive, [](const OpenActivity&) { return true; }, {}, std::nullopt)
                  .empty());
  EXPECT_EQ(test::inodeOf(history() / "open.json"), inode);
}

TEST_F(MaintenanceTest, StoppedRunsCloseAtTheStopWithUnconfirmedTime) {
  writeOpen({openOf(ended, shop, 10)});
  const std::set<RunID> stopped{RunID{test::fixedUuid(11)}};
  store.recover(
      me, [](const ProcessBirth&) { return false; }, [](const OpenActivity&) { return true; },
      stopped, utc("2024-05-01T10:45:00Z"));
  const auto recovered = sessions();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].unconfirmed, 1500);
  EXPECT_TRUE(readOpen().empty());
}

TEST_F(MaintenanceTest, RecoversARealChildOnceItEndedAndKeepsAnAppStillRunning) {
  test::ForkedChild child([] {
    ::pause();
    return 0;
  });
  const std::optional<ProcessBirth> birth = ProcessBirth::current(child.pid());
  ASSERT_TRUE(birth);
  writeOpen({joined(openOf(*birth, shop, 10), openOf(*birth, blog, 20))});
  const auto keepBlog = [](const OpenActivity& part) { return part.runs.at(0).app == blog; };
  EXPECT_TRUE(store.recover(me, ActivityStore::isOwnerAlive, keepBlog, {}, std::nullopt).empty());
  EXPECT_EQ(readOpen().size(), 1u);

  ::kill(child.pid(), SIGKILL);
  child.exitStatus();
  EXPECT_EQ(store.recover(me, ActivityStore::isOwnerAlive, keepBlog, {}, std::nullopt),
            std::vector<AppID>{shop});
  EXPECT_EQ(readOpen(), std::vector<OpenActivity>{openOf(*birth, blog, 20)});
  const auto recovered = sessions();
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_TRUE(recovered[0].recovered || recovered[1].recovered);
}

}  // namespace
}  // namespace pierwick
