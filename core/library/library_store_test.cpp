#include "core/library/library_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/pierwick_error.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::inodeOf;
using test::runBlocking;
using test::TempDir;
using test::writeFile;

const LibraryDate clockDate = *parseLibraryDate("2026-05-06T07:08:09Z");
const LibraryDate registryDate = *parseLibraryDate("2025-01-02T03:04:05Z");

class LibraryStoreTest : public ::testing::Test {
protected:
  std::unique_ptr<LibraryStore> openStore() {
    auto removeReport = [this](AppID app) {
      // What the file held when the report went: removals must follow the write.
      reportRemovals.emplace_back(app, fs::exists(url()) ? contentOf(url()) : "");
    };
    return runBlocking(LibraryStore::open(
        pool_, dir_.path() / "state", [] { return clockDate; }, removeReport));
  }

  fs::path url() const { return dir_.path() / "state" / "library.json"; }

  // An entry stored under `app` directly, as another process would have written it.
  void writeLibrary(std::string_view text) {
    fs::create_directories(url().parent_path());
    writeFile(url(), text);
  }

  void touchAppFiles(LibraryStore& store, AppID app) {
    fs::create_directories(store.iconsDirectory());
    writeFile(store.iconURL(app), "png");
    writeFile(store.autoIconURL(app), "png");
  }

  std::vector<std::pair<AppID, std::string>> reportRemovals;

private:
  TempDir dir_;
  BlockingPool pool_{2};
};

const auto noChange = [](LibraryEntry&) {};

asio::awaitable<std::optional<LibraryEntry>> updating(LibraryStore& store, AppID app,
                                                      std::function<void(LibraryEntry&)> change) {
  co_return co_await store.update(app, std::move(change));
}

// runBlocking needs a result it can default-construct, which an entry is not.
LibraryEntry updated(LibraryStore& store, AppID app, std::function<void(LibraryEntry&)> change) {
  return *runBlocking(updating(store, app, std::move(change)));
}

TEST_F(LibraryStoreTest, AFreshFolderGetsALockFileAndTheFirstUpdateWritesOneMember) {
  const auto store = openStore();
  EXPECT_TRUE(fs::exists(url().parent_path() / "library.json.lock"));
  EXPECT_FALSE(fs::exists(url()));
  EXPECT_TRUE(runBlocking(store->entries()).empty());

  const AppID app = AppID::random();
  const LibraryEntry created = updated(*store, app, noChange);
  EXPECT_EQ(created.dateAdded, clockDate);
  ASSERT_TRUE(created.syncID.has_value());
  const json stored = json::parse(contentOf(url()));
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored.begin().key(), app.raw.lowercaseText());

  // An existing entry is neither stamped again nor given a new sync id.
  const LibraryEntry renamed =
      updated(*store, app, [](LibraryEntry& entry) { entry.displayName = "Shop"; });
  EXPECT_EQ(renamed.dateAdded, clockDate);
  EXPECT_EQ(renamed.syncID, created.syncID);
  EXPECT_EQ(runBlocking(store->entry(app)), renamed);
  EXPECT_EQ(runBlocking(store->entry(AppID::random())), std::nullopt);
}

TEST_F(LibraryStoreTest, UpdateExistingChangesOnlyExistingEntriesAndOnlyWhenAsked) {
  const auto store = openStore();
  const AppID app = AppID::random();
  EXPECT_FALSE(runBlocking(store->updateExisting(app, [](LibraryEntry&) { return true; })));
  EXPECT_FALSE(fs::exists(url()));

  updated(*store, app, noChange);
  const std::uint64_t before = inodeOf(url());
  EXPECT_FALSE(runBlocking(store->updateExisting(app, [](LibraryEntry& entry) {
    entry.favorite = true;
    return false;
  })));
  EXPECT_EQ(inodeOf(url()), before);
  EXPECT_FALSE(runBlocking(store->entry(app))->favorite);
  EXPECT_TRUE(runBlocking(store->updateExisting(app, [](LibraryEntry& entry) {
    entry.favorite = true;
    return true;
  })));
  EXPECT_TRUE(runBlocking(store->entry(app))->favorite);
}

TEST_F(LibraryStoreTest, PruneRemovesTheOthersAndThenTheirFiles) {
  const auto store = openStore();
  const AppID kept = AppID::random();
  const AppID first = AppID::random();
  const AppID second = AppID::random();
  const std::vector<AppID> all{kept, first, second};
  runBlocking(store->ensureEntries(all, registryDate));
  touchAppFiles(*store, first);
  touchAppFiles(*store, kept);
  // The second app has no icons: a missing file is no error.

  // An empty set more likely means an unreadable registry: nothing changes.
  const std::uint64_t before = inodeOf(url());
  runBlocking(store->prune([] { return std::set<AppID>{}; }));
  EXPECT_EQ(inodeOf(url()), before);
  EXPECT_EQ(runBlocking(store->entries()).size(), 3U);
  EXPECT_TRUE(fs::exists(store->iconURL(first)));
  EXPECT_TRUE(reportRemovals.empty());

  runBlocking(store->prune([kept] { return std::set<AppID>{kept}; }));
  EXPECT_EQ(runBlocking(store->entries()).size(), 1U);
  EXPECT_FALSE(fs::exists(store->iconURL(first)));
  EXPECT_FALSE(fs::exists(store->autoIconURL(first)));
  EXPECT_TRUE(fs::exists(store->iconURL(kept)));
  ASSERT_EQ(reportRemovals.size(), 2U);
  for (const auto& [app, fileThen] : reportRemovals) {
    EXPECT_TRUE(app == first || app == second);
    EXPECT_EQ(fileThen.find(app.raw.lowercaseText()), std::string::npos);
  }
}

TEST_F(LibraryStoreTest, RemoveWithoutAnEntryWritesNothingButDeletesTheFiles) {
  const auto store = openStore();
  const AppID stored = AppID::random();
  const AppID unknown = AppID::random();
  updated(*store, stored, noChange);
  touchAppFiles(*store, unknown);
  const std::uint64_t before = inodeOf(url());

  runBlocking(store->remove(unknown));
  EXPECT_EQ(inodeOf(url()), before);
  EXPECT_FALSE(fs::exists(store->iconURL(unknown)));
  EXPECT_FALSE(fs::exists(store->autoIconURL(unknown)));
  ASSERT_EQ(reportRemovals.size(), 1U);

  runBlocking(store->remove(stored));
  EXPECT_TRUE(runBlocking(store->entries()).empty());
  EXPECT_EQ(reportRemovals.size(), 2U);
}

TEST_F(LibraryStoreTest, EnsureEntriesAddsOnlyTheMissingOnes) {
  const auto store = openStore();
  const AppID old = AppID::random();
  updated(*store, old, noChange);
  const std::uint64_t before = inodeOf(url());
  const std::vector<AppID> present{old};
  runBlocking(store->ensureEntries(present, registryDate));
  EXPECT_EQ(inodeOf(url()), before);

  const AppID added = AppID::random();
  const std::vector<AppID> withNew{old, added};
  runBlocking(store->ensureEntries(withNew, registryDate));
  const auto entries = runBlocking(store->entries());
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries.at(old).dateAdded, clockDate);
  EXPECT_EQ(entries.at(added).dateAdded, registryDate);
  EXPECT_TRUE(entries.at(added).syncID.has_value());
}

TEST_F(LibraryStoreTest, AFileThatIsNotAnObjectIsMovedAsideWhenOpened) {
  writeLibrary("[1, 2]");
  const auto store = openStore();
  ASSERT_TRUE(store->movedAside().has_value());
  EXPECT_TRUE(store->movedAside()->filename().string().starts_with("library.unreadable-"));
  EXPECT_EQ(contentOf(*store->movedAside()), "[1, 2]");
  EXPECT_TRUE(runBlocking(store->entries()).empty());
}

TEST_F(LibraryStoreTest, MembersAreReadOneByOneAndWrittenBackInLowerCase) {
  const AppID app = AppID::random();
  const AppID other = AppID::random();
  writeLibrary(json{{"not-a-uuid", json::object()},
                    {app.raw.uppercaseText(), {{"displayName", "Up/Down"}}},
                    {other.raw.lowercaseText(), "not an entry"}}
                   .dump());
  const auto store = openStore();
  EXPECT_FALSE(store->movedAside().has_value());
  const auto entries = runBlocking(store->entries());
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries.at(app).displayName, "Up/Down");

  runBlocking(store->editAll([](LibraryFile&) {}));
  const std::string written = contentOf(url());
  const json stored = json::parse(written);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_TRUE(stored.contains(app.raw.lowercaseText()));
  EXPECT_NE(written.find(R"("Up\/Down")"), std::string::npos);
  EXPECT_NE(written.find(R"("0001-01-01T00:00:00Z")"), std::string::npos);
}

TEST_F(LibraryStoreTest, ReplaceEntryNeedsTheExpectedEntryAndAChange) {
  const auto store = openStore();
  const AppID app = AppID::random();
  const LibraryEntry stored = updated(*store, app, noChange);
  LibraryEntry stale = stored;
  stale.notes = "older";
  LibraryEntry replacement = stored;
  replacement.notes = "newer";
  const std::uint64_t before = inodeOf(url());

  EXPECT_FALSE(runBlocking(store->replaceEntry(app, stale, replacement)));
  EXPECT_FALSE(runBlocking(store->replaceEntry(app, stored, stored)));
  EXPECT_FALSE(runBlocking(store->replaceEntry(AppID::random(), stored, replacement)));
  EXPECT_EQ(inodeOf(url()), before);
  EXPECT_TRUE(runBlocking(store->replaceEntry(app, stored, replacement)));
  EXPECT_EQ(runBlocking(store->entry(app))->notes, "newer");
}

TEST_F(LibraryStoreTest, SyncIDsAreGivenOnlyWhereMissing) {
  const AppID bare = AppID::random();
  writeLibrary(json{{bare.raw.lowercaseText(), json::object()}}.dump());
  const auto store = openStore();
  const AppID made = AppID::random();
  const Uuid madeID = *updated(*store, made, noChange).syncID;

  const auto ids = runBlocking(store->syncIDs());
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_EQ(ids.at(made), madeID);
  EXPECT_EQ(runBlocking(store->entry(bare))->syncID, ids.at(bare));

  const std::uint64_t before = inodeOf(url());
  EXPECT_EQ(runBlocking(store->syncIDs()), ids);
  EXPECT_EQ(inodeOf(url()), before);
}

TEST_F(LibraryStoreTest, AnUndecodableFileFoundByAWriteIsMovedAsideAndReplaced) {
  const auto store = openStore();
  writeLibrary("{broken");
  const AppID app = AppID::random();
  updated(*store, app, noChange);
  ASSERT_TRUE(store->movedAside().has_value());
  EXPECT_EQ(contentOf(*store->movedAside()), "{broken");
  EXPECT_EQ(runBlocking(store->entries()).size(), 1U);
}

TEST(LibraryStoreUserTest, WritesFailWhenTheFileCannotBeRead) {
  const TempDir dir;
  const fs::path state = dir.path() / "state";
  fs::create_directories(state);
  writeFile(state / "library.json", "{}");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(state, fs::perms::all);
  fs::permissions(state / "library.json", fs::perms::none);
  // Root reads any file: the writer is an ordinary user.
  const int status = test::exitStatusOfChild([&state] {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
      return 2;
    }
    BlockingPool pool(1);
    try {
      runBlocking([](BlockingPool& threads, fs::path folder) -> asio::awaitable<void> {
        auto store = co_await LibraryStore::open(threads, folder, currentLibraryDate,
                                                 LibraryStore::RemoveDependencyReport());
        co_await store->ensureEntries(std::vector<AppID>(1, AppID::random()), distantPast);
      }(pool, state));
    } catch (const PierwickError& error) {
      return error.message().starts_with("cannot read library.json") ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contentOf(state / "library.json"), "{}");
}

}  // namespace
}  // namespace pierwick
