// Tests of the ledger writer: writes asked for without waiting land in the order asked, reads
// come after them, and a write that fails holds up nothing behind it.
#include "core/ledger/ledger_writer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::runBlocking;

LedgerEntry entryFor(std::string service) {
  const ProcessBirth root{4242, 10, 20, "boot"};
  return LedgerEntry::make(AppID::random(), std::move(service), RunID::random(), root, root.pid, {},
                           std::chrono::system_clock::now());
}

// Many runs, each queued as record, descendants and (for every other run) removal, with nothing
// awaited in between. The pool has threads enough to apply writes side by side, so a writer that
// did not wait for each write before the next would remove some runs before recording them,
// or set descendants on runs not yet there.
TEST(LedgerWriter, WritesQueuedWithoutWaitingLandInTheOrderAsked) {
  constexpr int runs = 20;
  // The order of the writes is under test, not the disk: on tmpfs their fsyncs cost nothing.
  if (::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  test::TempDir folder;
  BlockingPool pool(4);
  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, folder.path()));
  const std::vector<ProcessBirth> descendants = {ProcessBirth{4243, 11, 0, "boot"}};
  runBlocking(
      [](std::shared_ptr<RunLedger> shared,
         std::vector<ProcessBirth> births) -> asio::awaitable<void> {
        const LedgerWriter writer(co_await asio::this_coro::executor, shared);
        std::vector<RunID> kept;
        for (int index = 0; index < runs; ++index) {
          LedgerEntry entry = entryFor("web");
          const RunID runID = entry.runID;
          writer.record(std::move(entry));
          writer.setDescendants(runID, births);
          if (index % 2 == 0) {
            writer.remove(runID);
          } else {
            kept.push_back(runID);
          }
        }
        // The read waits for every write queued before it.
        EXPECT_EQ(co_await writer.knownDescendants(kept.back()), births);

        const std::vector<LedgerEntry> entries = co_await shared->entries();
        std::vector<RunID> left;
        for (const LedgerEntry& entry : entries) {
          left.push_back(entry.runID);
          EXPECT_EQ(entry.descendants, births);
        }
        EXPECT_EQ(left, kept);
      }(ledger, descendants),
      4);
}

TEST(LedgerWriter, AFailedWriteIsDroppedAndTheWritesAfterItStillLand) {
  test::TempDir folder;
  BlockingPool pool(2);
  const fs::path state = folder.path() / "state";
  test::writeFile(state, "");  // a file where the state folder belongs: no lock can be made
  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, state));
  runBlocking([](std::shared_ptr<RunLedger> shared, fs::path stateFolder) -> asio::awaitable<void> {
    const LedgerWriter writer(co_await asio::this_coro::executor, shared);
    LedgerEntry lost = entryFor("lost");
    const RunID lostID = lost.runID;
    writer.record(std::move(lost));
    writer.setDescendants(lostID, {ProcessBirth{4243, 11, 0, "boot"}});
    EXPECT_TRUE((co_await writer.knownDescendants(lostID)).empty());

    fs::remove(stateFolder);
    LedgerEntry kept = entryFor("kept");
    const RunID keptID = kept.runID;
    writer.record(std::move(kept));
    co_await writer.landed();
    const std::vector<LedgerEntry> entries = co_await shared->entries();
    EXPECT_EQ(entries.size(), 1U);
    EXPECT_TRUE(!entries.empty() && entries.front().runID == keptID);
  }(ledger, state));
}

}  // namespace
}  // namespace pierwick
