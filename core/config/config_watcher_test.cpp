// ConfigWatcher over real files and real inotify. The debounce is real time, so these tests
// wait for notifications with a generous limit and keep quiet periods short.
#include "core/config/config_watcher.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;

constexpr auto debounce = 300ms;
// Long enough that a second notification of the same burst would have come.
constexpr auto quietPeriod = debounce * 3;

class ChangeCounter {
public:
  void changed() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits up to 10 s for the count to reach `expected`, then returns the count.
  int waitFor(int expected) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return count_ >= expected; });
    return count_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ConfigWatcherTest : public ::testing::Test {
protected:
  std::shared_ptr<ConfigWatcher> watch(std::vector<std::string> names,
                                       std::chrono::milliseconds quietTime = debounce) {
    auto watcher = ConfigWatcher::create(pool_.get_executor(), folder_.path(), std::move(names),
                                         Duration::from(quietTime), [this] { changes_.changed(); });
    watcher->start();
    return watcher;
  }

  asio::thread_pool pool_{2};
  TempDir folder_;
  ChangeCounter changes_;
};

TEST_F(ConfigWatcherTest, AnEditorStyleSaveGivesOneChange) {
  writeFile(folder_.path() / "pierwick.yaml", "version: 1\n");
  const auto watcher = watch({"pierwick.yaml", "pierwick.local.yaml"});
  writeFile(folder_.path() / ".pierwick.yaml.swp", "version: 2\n");
  std::filesystem::rename(folder_.path() / ".pierwick.yaml.swp", folder_.path() / "pierwick.yaml");
  EXPECT_EQ(changes_.waitFor(1), 1);
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(changes_.count(), 1);
}

TEST_F(ConfigWatcherTest, ABurstOfWritesGivesOneChange) {
  writeFile(folder_.path() / "pierwick.yaml", "version: 1\n");
  // A longer quiet time than the other tests': on a loaded machine a 30 ms pause between two
  // writes can stretch past the usual one, and the burst would rightly count as three.
  constexpr auto burstQuietTime = 1s;
  const auto watcher = watch({"pierwick.yaml"}, burstQuietTime);
  for (const char* text : {"a: 1\n", "a: 22\n", "a: 333\n"}) {
    writeFile(folder_.path() / "pierwick.yaml", text);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(changes_.waitFor(1), 1);
  std::this_thread::sleep_for(burstQuietTime * 2);
  EXPECT_EQ(changes_.count(), 1);
}

TEST_F(ConfigWatcherTest, AnOverlayCreatedLaterIsReportedAndOtherFilesAreNot) {
  writeFile(folder_.path() / "pierwick.yaml", "version: 1\n");
  const auto watcher = watch({"pierwick.yaml", "pierwick.local.yaml"});
  writeFile(folder_.path() / "README.md", "unrelated\n");
  writeFile(folder_.path() / "pierwick.local.yaml", "services: {}\n");
  EXPECT_EQ(changes_.waitFor(1), 1);
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(changes_.count(), 1);
}

TEST_F(ConfigWatcherTest, FollowsALinkedFileToItsTarget) {
  TempDir elsewhere;
  writeFile(elsewhere.path() / "shared.yaml", "version: 1\n");
  std::filesystem::create_symlink(elsewhere.path() / "shared.yaml",
                                  folder_.path() / "pierwick.yaml");
  const auto watcher = watch({"pierwick.yaml"});
  writeFile(elsewhere.path() / "shared.yaml", "version: 1\nname: moved\n");
  EXPECT_EQ(changes_.waitFor(1), 1);
}

TEST_F(ConfigWatcherTest, NothingIsReportedAfterStopOrFromBeforeARestart) {
  writeFile(folder_.path() / "pierwick.yaml", "version: 1\n");
  const auto watcher = watch({"pierwick.yaml"});
  watcher->stop();
  watcher->stop();
  writeFile(folder_.path() / "pierwick.yaml", "version: 2\n");
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(changes_.count(), 0);

  // The change made while stopped is part of the new baseline.
  watcher->start();
  watcher->start();
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(changes_.count(), 0);
  std::filesystem::remove(folder_.path() / "pierwick.yaml");
  EXPECT_EQ(changes_.waitFor(1), 1);
}

TEST_F(ConfigWatcherTest, TouchingCountsAndStoppingFromInsideOnChangeWorks) {
  writeFile(folder_.path() / "pierwick.yaml", "version: 1\n");
  std::shared_ptr<ConfigWatcher> watcher;
  watcher = ConfigWatcher::create(pool_.get_executor(), folder_.path(), {"pierwick.yaml"},
                                  Duration::from(debounce), [&] {
                                    watcher->stop();
                                    changes_.changed();
                                  });
  watcher->start();
  const std::filesystem::path path = folder_.path() / "pierwick.yaml";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  EXPECT_EQ(changes_.waitFor(1), 1);
  writeFile(path, "version: 3\n");
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(changes_.count(), 1);
  watcher.reset();
}

}  // namespace
}  // namespace pierwick
