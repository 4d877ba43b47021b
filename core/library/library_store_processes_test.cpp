#include "core/library/library_store.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::ForkedChild;
using test::runBlocking;
using test::TempDir;

TEST(LibraryStoreProcessesTest, TwoProcessesUpdatingTheirOwnAppsLoseNothing) {
  // Each update finds the other writer's bytes and decodes the whole growing library, so the
  // work grows with the square of the count: a sanitizer build needs minutes for it.
  constexpr int updatesEach = 500;
  const TempDir dir;
  const fs::path state = dir.path() / "state";
  std::vector<ForkedChild> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&state] {
      BlockingPool pool(1);
      runBlocking([](BlockingPool& threads, fs::path folder) -> asio::awaitable<void> {
        auto store = co_await LibraryStore::open(threads, folder, currentLibraryDate,
                                                 LibraryStore::RemoveDependencyReport());
        for (int round = 0; round < updatesEach; ++round) {
          std::function<void(LibraryEntry&)> change = [round](LibraryEntry& entry) {
            entry.notes = std::to_string(round);
          };
          co_await store->update(AppID::random(), std::move(change));
        }
      }(pool, state));
      return 0;
    });
  }
  for (ForkedChild& writer : writers) {
    EXPECT_EQ(writer.exitStatus(), 0);
  }
  const json stored = json::parse(contentOf(state / "library.json"));
  EXPECT_EQ(stored.size(), 2U * updatesEach);
}

}  // namespace
}  // namespace pierwick
