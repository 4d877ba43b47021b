// Tests of "running.json": its updates, its file, which entries are live (with entries written
// by another process, this test program started again, whose owner has ended), and instances
// recording at the same moment.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/json.h"
#include "core/base/pierwick_error.h"
#include "core/ledger/run_ledger.h"
#include "core/process/process_launcher.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::inodeOf;
using test::namesIn;
using test::runBlocking;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const char* const childFolderVariable = "PIERWICK_TEST_LEDGER_FOLDER";
const char* const childDescendantVariable = "PIERWICK_TEST_LEDGER_DESCENDANT";

LedgerEntry entryFor(const ProcessBirth& root, std::string service = "web") {
  return LedgerEntry::make(
      AppID::random(), std::move(service), RunID::random(), root, root.pid, {},
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

ProcessBirth self() { return *ProcessBirth::current(::getpid()); }

asio::awaitable<std::optional<ExitStatus>> run(std::vector<std::string> argv,
                                               Environment environment) {
  const auto executor = co_await asio::this_coro::executor;
  const auto process = ProcessLauncher::launch(executor, argv, "/", environment);
  co_return co_await process->waitForExit();
}

// A Pierwick instance that records a run and ends: the other side of the liveness tests.
TEST(RunLedgerChild, RecordsARunAndEnds) {
  const char* folder = std::getenv(childFolderVariable);
  const char* descendant = std::getenv(childDescendantVariable);
  if (folder == nullptr || descendant == nullptr) {
    GTEST_SKIP() << "started by RunLedger.EntriesOfAnEndedInstanceAreLiveWhileTheirProcessesAre";
  }
  BlockingPool pool(1);
  runBlocking([](BlockingPool& threads, fs::path state,
                 ProcessBirth descendantBirth) -> asio::awaitable<void> {
    const std::shared_ptr<RunLedger> ledger = co_await RunLedger::open(threads, state);
    LedgerEntry entry = entryFor(self(), "crashed");
    entry.descendants.push_back(descendantBirth);
    co_await ledger->record(std::move(entry));
  }(pool, folder, json::parse(descendant).get<ProcessBirth>()));
}

TEST(RunLedger, EntriesOfAnEndedInstanceAreLiveWhileTheirProcessesAre) {
  test::TempDir folder;
  BlockingPool pool(2);
  runBlocking([](BlockingPool& threads, fs::path state) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const std::shared_ptr<RunLedger> shared = co_await RunLedger::open(threads, state);
    const auto sleeper =
        ProcessLauncher::launch(executor, {"/bin/sleep", "60"}, "/", Environment{});
    co_await shared->record(entryFor(sleeper->birth(), "ours"));

    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const Environment environment{{childFolderVariable, state.string()},
                                  {childDescendantVariable, json(sleeper->birth()).dump()}};
    std::vector<std::string> argv{program, "--gtest_filter=RunLedgerChild.*"};
    const std::optional<ExitStatus> childStatus = co_await run(std::move(argv), environment);
    EXPECT_EQ(childStatus, ExitStatus::exited(0));

    const std::vector<LedgerEntry> entries = co_await shared->entries();
    EXPECT_EQ(entries.size(), 2U);  // neither instance lost the other's entry
    if (entries.size() != 2) {
      co_return;
    }
    const LedgerEntry& ours = entries[0];
    const LedgerEntry& crashed = entries[1];
    EXPECT_EQ(crashed.service, "crashed");
    EXPECT_NE(crashed.owner, std::nullopt);

    LedgerEntry noOwner = ours;
    noOwner.owner.reset();
    LedgerEntry reusedPid = crashed;
    reusedPid.descendants.clear();
    reusedPid.root = sleeper->birth();
    reusedPid.root.startUsec += 1;
    LedgerEntry allGone = crashed;
    allGone.descendants.clear();

    const std::vector<std::pair<const LedgerEntry*, bool>> table = {
        {&ours, false},       // its owner (this instance) lives, although its process runs
        {&crashed, true},     // dead owner, dead root, a live descendant
        {&noOwner, true},     // nobody owns it and its root lives
        {&reusedPid, false},  // the root's pid belongs to a process of another start
        {&allGone, false},
    };
    for (const auto& [entry, live] : table) {
      SCOPED_TRACE(entry->service);
      EXPECT_EQ(entry->isLive(), live);
    }
    const std::vector<LedgerEntry> liveEntries = co_await shared->liveEntries();
    EXPECT_EQ(liveEntries, std::vector<LedgerEntry>{crashed});
    sleeper->signal(SIGKILL);
    co_await sleeper->waitForExit();
  }(pool, folder.path()));
}

asio::awaitable<void> recordMany(BlockingPool& pool, fs::path state, std::string name, int count) {
  const std::shared_ptr<RunLedger> ledger = co_await RunLedger::open(pool, state);
  for (int index = 0; index < count; ++index) {
    co_await ledger->record(entryFor(self(), fmt::format("{}-{}", name, index)));
  }
}

// Instances that record at the same moment: an update that read the list before another
// instance replaced it would drop that instance's entries.
// A plain TEST: no pool thread may exist when the children are forked.
TEST(RunLedger, InstancesRecordingAtOnceKeepEveryEntry) {
  constexpr int children = 3;
  constexpr int records = 15;
  // Locks and renames are under test, not the disk: on tmpfs the fsyncs cost nothing.
  if (::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  const test::TempDir folder;
  std::vector<test::ForkedChild> forked;
  for (int child = 0; child < children; ++child) {
    forked.emplace_back([&folder, child] {
      BlockingPool pool(1);  // the parent's threads do not exist in the child
      runBlocking(recordMany(pool, folder.path(), fmt::format("child{}", child), records));
      return 0;
    });
  }
  BlockingPool pool(2);
  runBlocking(recordMany(pool, folder.path(), "parent", records));
  for (test::ForkedChild& child : forked) {
    EXPECT_EQ(child.exitStatus(), 0);
  }

  std::set<std::string> expected;
  for (int index = 0; index < records; ++index) {
    expected.insert(fmt::format("parent-{}", index));
    for (int child = 0; child < children; ++child) {
      expected.insert(fmt::format("child{}-{}", child, index));
    }
  }
  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, folder.path()));
  std::set<std::string> recorded;
  for (const LedgerEntry& entry : runBlocking(ledger->entries())) {
    recorded.insert(entry.service);
  }
  EXPECT_EQ(recorded, expected);
}

TEST(RunLedger, UpdatesKeepOneEntryPerRunAndNeverTheRootAmongDescendants) {
  test::TempDir folder;
  BlockingPool pool(2);
  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, folder.path()));
  const auto entries = [&ledger] { return runBlocking(ledger->entries()); };
  const fs::path file = folder.path() / "running.json";
  const ProcessBirth root{4242, 10, 20, "boot"};
  const ProcessBirth child{4243, 11, 0, "boot"};
  const ProcessBirth grandchild{4244, 12, 0, "boot"};
  LedgerEntry first = entryFor(root);
  LedgerEntry second = entryFor(root, "worker");
  second.kind = LedgerKind::action;
  runBlocking(ledger->record(first));
  runBlocking(ledger->record(second));
  first.service = "web again";
  runBlocking(ledger->record(first));  // replaces, and moves to the end
  EXPECT_EQ(entries(), (std::vector<LedgerEntry>{second, first}));

  runBlocking(ledger->setDescendants(first.runID, {root, child, grandchild}));
  EXPECT_EQ(entries().back().descendants, (std::vector<ProcessBirth>{child, grandchild}));
  const std::uint64_t before = inodeOf(file);
  runBlocking(ledger->setDescendants(RunID::random(), {child}));  // unknown: written unchanged
  EXPECT_NE(inodeOf(file), before);
  EXPECT_EQ(entries().size(), 2U);

  const std::uint64_t unchanged = inodeOf(file);
  EXPECT_FALSE(runBlocking(ledger->refreshDescendants({{first.runID, {child, grandchild}}})));
  EXPECT_EQ(inodeOf(file), unchanged);
  EXPECT_TRUE(runBlocking(ledger->refreshDescendants({{first.runID, {grandchild, child}}})));
  EXPECT_EQ(entries().back().descendants, (std::vector<ProcessBirth>{grandchild, child}));

  runBlocking(ledger->remove(second.runID));
  EXPECT_EQ(entries().size(), 1U);
  EXPECT_TRUE(entries().front().kind == std::nullopt);

  // The file: sorted keys, dates in ISO-8601, "kind" and "owner" only when present.
  const json written = json::parse(contentOf(file));
  EXPECT_EQ(written[0]["app"], first.app.raw.uppercaseText());
  EXPECT_EQ(written[0]["recordedAt"], iso8601Text(first.recordedAt));
  EXPECT_FALSE(written[0].contains("kind"));
  EXPECT_EQ(written[0]["root"]["pid"], 4242);
}

TEST(RunLedger, AnUndecodableFileReadsEmptyAndIsMovedAsideOnOpenBesideAnEarlierCopy) {
  test::TempDir folder;
  BlockingPool pool(2);
  json entry = entryFor(ProcessBirth{1, 2, 3, ""});
  entry["kind"] = "daemon";
  const std::string undecodable = json::array({entry}).dump();
  writeFile(folder.path() / "running.json", undecodable);
  writeFile(folder.path() / "running.json.corrupt", "older");

  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, folder.path()));
  EXPECT_TRUE(runBlocking(ledger->entries()).empty());
  // The earlier incident's copy may be the only one of its data: it stays, and this one takes a
  // stamped name beside it.
  const std::vector<std::string> names = namesIn(folder.path());
  ASSERT_EQ(names.size(), 3U);
  EXPECT_THAT(names[0], MatchesRegex(R"(running\.json\.[0-9]{8}T[0-9]{6}Z\.corrupt)"));
  EXPECT_EQ(contentOf(folder.path() / names[0]), undecodable);
  EXPECT_EQ(contentOf(folder.path() / "running.json.corrupt"), "older");

  // Damaged later, under a running ledger: reads as empty, and the next update starts afresh.
  writeFile(folder.path() / "running.json", "{");
  EXPECT_TRUE(runBlocking(ledger->entries()).empty());
  runBlocking(ledger->record(entryFor(ProcessBirth{1, 2, 3, ""})));
  EXPECT_EQ(runBlocking(ledger->entries()).size(), 1U);
}

// The smallest fixture that keeps the lock file from being made, even as root: a file where the
// state folder belongs.
TEST(RunLedger, OpensButFailsToUpdateWhenTheLockCannotBeTaken) {
  test::TempDir folder;
  BlockingPool pool(2);
  writeFile(folder.path() / "state", "");
  const std::shared_ptr<RunLedger> ledger =
      runBlocking(RunLedger::open(pool, folder.path() / "state"));
  EXPECT_TRUE(runBlocking(ledger->entries()).empty());
  try {
    runBlocking(ledger->remove(RunID::random()));
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "could not lock running.json");
  }
}

}  // namespace
}  // namespace pierwick
