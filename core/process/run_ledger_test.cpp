// Tests of "running.json": its updates, its file, and which entries are live, with entries
// written by another process (this test program started again) whose owner has ended.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/pierwick_error.h"
#include "core/process/process_launcher.h"
#include "core/process/run_ledger.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::runBlocking;

const char* const childFolderVariable = "PIERWICK_TEST_LEDGER_FOLDER";
const char* const childDescendantVariable = "PIERWICK_TEST_LEDGER_DESCENDANT";

LedgerEntry entryFor(const ProcessBirth& root, std::string service = "web") {
  return LedgerEntry::make(
      AppID::random(), std::move(service), RunID::random(), root, root.pid, {},
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string fileText(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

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
  RunLedger ledger(folder);
  LedgerEntry entry = entryFor(*ProcessBirth::current(::getpid()), "crashed");
  entry.descendants = {json::parse(descendant).get<ProcessBirth>()};
  ledger.record(entry);
}

TEST(RunLedger, EntriesOfAnEndedInstanceAreLiveWhileTheirProcessesAre) {
  test::TempDir folder;
  RunLedger ledger(folder.path());
  runBlocking([](std::filesystem::path state) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    RunLedger shared(state);
    const auto sleeper =
        ProcessLauncher::launch(executor, {"/bin/sleep", "60"}, "/", Environment{});
    shared.record(entryFor(sleeper->birth(), "ours"));

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const Environment environment{{childFolderVariable, state.string()},
                                  {childDescendantVariable, json(sleeper->birth()).dump()}};
    std::vector<std::string> argv{self, "--gtest_filter=RunLedgerChild.*"};
    const std::optional<ExitStatus> childStatus = co_await run(std::move(argv), environment);
    EXPECT_EQ(childStatus, ExitStatus::exited(0));

    const std::vector<LedgerEntry> entries = shared.entries();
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
    const std::vector<LedgerEntry> liveEntries = shared.liveEntries();
    EXPECT_EQ(liveEntries, std::vector<LedgerEntry>{crashed});
    sleeper->signal(SIGKILL);
    co_await sleeper->waitForExit();
  }(folder.path()));
}

TEST(RunLedger, UpdatesKeepOneEntryPerRunAndNeverTheRootAmongDescendants) {
  test::TempDir folder;
  RunLedger ledger(folder.path());
  const ProcessBirth root{4242, 10, 20, "boot"};
  const ProcessBirth child{4243, 11, 0, "boot"};
  const ProcessBirth grandchild{4244, 12, 0, "boot"};
  LedgerEntry first = entryFor(root);
  LedgerEntry second = entryFor(root, "worker");
  second.kind = LedgerKind::action;
  ledger.record(first);
  ledger.record(second);
  first.service = "web again";
  ledger.record(first);  // replaces, and moves to the end
  EXPECT_EQ(ledger.entries(), (std::vector<LedgerEntry>{second, first}));

  ledger.setDescendants(first.runID, {root, child, grandchild});
  EXPECT_EQ(ledger.entries().back().descendants, (std::vector<ProcessBirth>{child, grandchild}));
  ledger.setDescendants(RunID::random(), {child});  // unknown: nothing changes
  EXPECT_EQ(ledger.entries().size(), 2U);

  EXPECT_FALSE(ledger.refreshDescendants({{first.runID, {child, grandchild}}}));
  EXPECT_TRUE(ledger.refreshDescendants({{first.runID, {grandchild, child}}}));
  EXPECT_EQ(ledger.entries().back().descendants, (std::vector<ProcessBirth>{grandchild, child}));

  ledger.remove(second.runID);
  EXPECT_EQ(ledger.entries().size(), 1U);
  EXPECT_TRUE(ledger.entries().front().kind == std::nullopt);

  // The file: sorted keys, dates in ISO-8601, "kind" and "owner" only when present.
  const json written = json::parse(fileText(folder.path() / "running.json"));
  EXPECT_EQ(written[0]["app"], first.app.raw.uppercaseText());
  EXPECT_EQ(written[0]["recordedAt"], iso8601Text(first.recordedAt));
  EXPECT_FALSE(written[0].contains("kind"));
  EXPECT_EQ(written[0]["root"]["pid"], 4242);
}

TEST(RunLedger, AnUndecodableFileReadsEmptyAndIsMovedAsideOnOpen) {
  test::TempDir folder;
  const ProcessBirth root{1, 2, 3, ""};
  json entry = entryFor(root);
  entry["kind"] = "daemon";
  std::ofstream(folder.path() / "running.json") << json::array({entry}).dump();
  std::ofstream(folder.path() / "running.json.corrupt") << "older";

  RunLedger ledger(folder.path());
  EXPECT_TRUE(ledger.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "running.json"));
  EXPECT_EQ(fileText(folder.path() / "running.json.corrupt"), json::array({entry}).dump());

  // Damaged later, under a running ledger: reads as empty, and the next update starts afresh.
  std::ofstream(folder.path() / "running.json") << "{";
  EXPECT_TRUE(ledger.entries().empty());
  ledger.record(entryFor(root));
  EXPECT_EQ(ledger.entries().size(), 1U);
}

TEST(RunLedger, FailsToUpdateWhenTheLockCannotBeTaken) {
  RunLedger ledger("/no/such/state/folder");
  EXPECT_TRUE(ledger.entries().empty());
  try {
    ledger.remove(RunID::random());
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "could not lock running.json");
  }
}

}  // namespace
}  // namespace pierwick
