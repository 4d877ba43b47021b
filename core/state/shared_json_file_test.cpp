// Tests of the shared JSON state file: no update lost between processes or tasks, no reader ever
// seeing half a file, and the unreadable-file policies keeping every copy of bad data.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/base/ascii_case.h"
#include "core/base/pierwick_error.h"
#include "core/state/shared_json_file.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::ForkedChild;
using test::modeOf;
using test::namesIn;
using test::runBlocking;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Counts = std::map<std::string, int>;
using File = SharedJSONFile<Counts>;

// 9:05:02 UTC on 14 March 2025, for every move: several moves in one second are the case that
// needs the counters.
Date fixedNow() { return Date(std::chrono::seconds(1741943102)); }

class SharedJSONFileTest : public ::testing::Test {
protected:
  std::unique_ptr<File> open(const fs::path& url, UnreadableFilePolicy policy,
                             StateFileAccess access = StateFileAccess::readWrite) {
    return runBlocking(File::open(pool_, url, Counts{}, policy, access, File::standardEncoder(),
                                  File::standardDecoder(), fixedNow));
  }
  Counts read(File& file) { return runBlocking(file.read()); }
  void set(File& file, std::string key, int value) {
    runBlocking(file.update([key, value](Counts& counts) { counts[key] = value; }));
  }

  TempDir dir_;
  BlockingPool pool_{4};
};

TEST_F(SharedJSONFileTest, AMissingFileReadsEmptyAndTheFirstUpdateCreatesItPrivately) {
  const fs::path url = dir_.path() / "state" / "library.json";
  const auto file = open(url, UnreadableFilePolicy::preserve);
  EXPECT_EQ(read(*file), Counts{});

  const int seen = runBlocking(file->update([](Counts& counts) {
    counts["opened"] = 1;
    return static_cast<int>(counts.size());
  }));

  EXPECT_EQ(seen, 1);
  EXPECT_EQ(contentOf(url), "{\n  \"opened\" : 1\n}");
  EXPECT_EQ(read(*file), (Counts{{"opened", 1}}));
  EXPECT_THAT(namesIn(url.parent_path()), ElementsAre("library.json", "library.json.lock"));
  EXPECT_EQ(modeOf(url.parent_path()), 0700);
  EXPECT_EQ(modeOf(url), 0600);
  EXPECT_EQ(modeOf(dir_.path() / "state" / "library.json.lock"), 0600);
}

// Several processes, each with its own instance, each incrementing 200 times: any update that
// read a value another process was about to replace would lose an increment. The padding makes
// the file span several pages, so a reader that could see a file being written would see one cut
// short.
// A plain TEST: the fixture's pool threads must not exist when the children are forked.
TEST(SharedJSONFile, ProcessesNeverLoseAnIncrementAndReadersNeverSeeHalfAFile) {
  constexpr int processes = 4;
  constexpr int increments = 200;
  // Locks and renames are what is under test, not the disk: on tmpfs the 800 fsyncs cost
  // nothing, and the test stays quick on a loaded machine.
  if (::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  const TempDir dir;
  const fs::path url = dir.path() / "counter.json";
  const std::string padding(16 * 1024, 'p');
  writeFile(url, fmt::format("{{\"count\":0,\"padding\":{}}}", json(padding).dump()));

  std::vector<ForkedChild> children;
  for (int child = 0; child < processes; ++child) {
    children.emplace_back([&url] {
      // A fresh pool: the parent's threads do not exist in the child.
      BlockingPool pool(2);
      using Document = SharedJSONFile<json>;
      runBlocking([](BlockingPool& threads, fs::path path) -> asio::awaitable<void> {
        auto file =
            co_await Document::open(threads, path, json::object(), UnreadableFilePolicy::preserve,
                                    StateFileAccess::readWrite);
        for (int round = 0; round < increments; ++round) {
          co_await file->update([](json& value) { value["count"] = value.value("count", 0) + 1; });
        }
      }(pool, url));
      return 0;
    });
  }

  // Read the file while they write: without any lock, as another program would.
  int reads = 0;
  int partial = 0;
  int lastCount = 0;
  std::vector<int> statuses;
  while (statuses.size() < children.size()) {
    const auto bytes = readRegularFile(url, 1 << 20, SymbolicLinks::keep);
    ASSERT_TRUE(bytes.has_value()) << "the file was missing or unreadable";
    ++reads;
    json value;
    try {
      value = json::parse(*bytes);
    } catch (const json::exception&) {
      ++partial;
      continue;
    }
    EXPECT_EQ(value.at("padding"), padding);
    EXPECT_GE(value.at("count").get<int>(), lastCount);
    lastCount = value.at("count").get<int>();
    statuses.clear();
    for (ForkedChild& child : children) {
      if (const std::optional<int> status = child.exitStatusIfEnded()) {
        statuses.push_back(*status);
      }
    }
  }

  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  for (const int status : statuses) {
    EXPECT_EQ(status, 0);
  }
  const json final = json::parse(contentOf(url));
  EXPECT_EQ(final.at("count"), processes * increments);
  EXPECT_THAT(namesIn(dir.path()), ElementsAre("counter.json", "counter.json.lock"));
}

// A pipe between the test and a writer it forks; each side closes the end it does not use.
class Pipe {
public:
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    read_ = ends[0];
    write_ = ends[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // False at the end of the stream: every writer has closed its end or died.
  bool receive(int& value) const {
    std::size_t got = 0;
    while (got < sizeof value) {
      const ssize_t count =
          ::read(read_, reinterpret_cast<char*>(&value) + got, sizeof value - got);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(count);
    }
    return true;
  }
  // One write of a few bytes to a pipe is atomic: a writer killed meanwhile sends all or none.
  bool send(int value) const { return ::write(write_, &value, sizeof value) == sizeof value; }
  void closeRead() { closeEnd(read_); }
  void closeWrite() { closeEnd(write_); }

private:
  static void closeEnd(int& end) {
    if (end >= 0) {
      ::close(end);
      end = -1;
    }
  }
  int read_ = -1;
  int write_ = -1;
};

// Sees the temporary files that writers create in a folder.
class TemporaryFileWatch {
public:
  explicit TemporaryFileWatch(const fs::path& folder) : descriptor_(::inotify_init1(IN_CLOEXEC)) {
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE) < 0) {
      throw std::system_error(errno, std::generic_category(), "inotify");
    }
  }
  ~TemporaryFileWatch() { ::close(descriptor_); }
  TemporaryFileWatch(const TemporaryFileWatch&) = delete;
  TemporaryFileWatch& operator=(const TemporaryFileWatch&) = delete;

  // Returns once a ".tmp" file has been created since the watch began.
  void awaitOne() const {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) {
        continue;
      }
      if (length <= 0) {
        throw std::system_error(errno, std::generic_category(), "read inotify");
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && std::string_view(event->name).ends_with(".tmp")) {
          return;
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

private:
  int descriptor_;
};

std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> names = namesIn(folder);
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".tmp"); });
  return names;
}

// Writers killed with SIGKILL one after the other, half of them while writing their temporary
// file and half at any point of their updates: the file must always decode and hold every update
// its writer reported done, and a temporary file a killed writer left must be gone once the next
// writer has opened the file.
// A plain TEST: the test forks, so it must have no threads of its own.
TEST(SharedJSONFile, WritersKilledAtAnyPointLoseNoAcknowledgedUpdateAndLeaveNoTemporaryFile) {
  constexpr int writers = 200;
  if (::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  const TempDir dir;
  const fs::path url = dir.path() / "running.json";
  // Several pages, so that a kill can land while the temporary file is being written.
  const std::string padding(16 * 1024, 'p');
  writeFile(url, fmt::format("{{\"count\":0,\"padding\":{}}}", json(padding).dump()));

  int acknowledged = 0;
  int killsThatLeftATemporaryFile = 0;
  for (int writer = 0; writer < writers; ++writer) {
    SCOPED_TRACE(fmt::format("writer {}", writer));
    Pipe reports;
    Pipe go;
    ForkedChild child([&url, &reports, &go] {
      reports.closeRead();
      go.closeWrite();
      BlockingPool pool(1);
      using Document = SharedJSONFile<json>;
      runBlocking([](BlockingPool& threads, fs::path path, const Pipe& out,
                     const Pipe& in) -> asio::awaitable<void> {
        auto file = co_await Document::open(threads, path, json::object(),
                                            UnreadableFilePolicy::moveAsideOnOpen,
                                            StateFileAccess::readWrite);
        out.send(-1);
        int start = 0;
        in.receive(start);
        for (;;) {
          const int count = co_await file->update([](json& value) {
            value["count"] = value.value("count", 0) + 1;
            return value["count"].get<int>();
          });
          out.send(count);
        }
      }(pool, url, reports, go));
      return 0;
    });
    reports.closeWrite();
    go.closeRead();

    int opened = 0;
    ASSERT_TRUE(reports.receive(opened)) << "the writer died before it had opened the file";
    EXPECT_THAT(temporaryFilesIn(dir.path()), IsEmpty()) << "after the writer opened the file";
    const TemporaryFileWatch watch(dir.path());
    go.send(0);
    if (writer % 2 == 0) {
      // Within the write itself, which is a small part of an update.
      watch.awaitOne();
    } else {
      // After 0 to 3 acknowledged updates: the next update has then begun, or is about to.
      for (int update = 0; update < writer / 2 % 4; ++update) {
        int count = 0;
        ASSERT_TRUE(reports.receive(count)) << "the writer died";
        EXPECT_EQ(count, acknowledged + 1);
        acknowledged = count;
      }
    }
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.exitStatus(), 128 + SIGKILL);
    // An acknowledgement may have been sent just before the kill.
    for (int count = 0; reports.receive(count);) {
      acknowledged = count;
    }

    const json value = json::parse(contentOf(url));
    const int count = value.at("count").get<int>();
    EXPECT_GE(count, acknowledged) << "an acknowledged update was lost";
    EXPECT_LE(count, acknowledged + 1);
    EXPECT_EQ(value.at("padding"), padding);
    acknowledged = count;
    if (!temporaryFilesIn(dir.path()).empty()) {
      ++killsThatLeftATemporaryFile;
    }
  }
  ::testing::Test::RecordProperty("killsThatLeftATemporaryFile", killsThatLeftATemporaryFile);
}

TEST_F(SharedJSONFileTest, OpeningRemovesOnlyTheTemporaryFilesOfItsOwnFile) {
  const fs::path url = dir_.path() / "trust.json";
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::vector<std::string> kept = {
      ".trust.json." + asciiLowercased(uuid) + ".tmp",  // not a name a writer makes
      ".trust.json.not-a-uuid.tmp",
      ".other.json." + uuid + ".tmp",
      "trust.json." + uuid + ".tmp",
  };
  for (const std::string& name : kept) {
    writeFile(dir_.path() / name, "kept");
  }
  writeFile(dir_.path() / (".trust.json." + uuid + ".tmp"), "{\"half\": ");
  const std::string folderOfThatName = ".trust.json.11111111-2222-4333-8444-555555555555.tmp";
  fs::create_directory(dir_.path() / folderOfThatName);

  open(url, UnreadableFilePolicy::moveAsideOnOpen);

  std::vector<std::string> expected = kept;
  expected.push_back(folderOfThatName);
  expected.push_back("trust.json.lock");
  std::ranges::sort(expected);
  EXPECT_EQ(namesIn(dir_.path()), expected);
}

std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }

// True when some process waits in flock for the lock file with inode `inode`.
bool someoneWaitsFor(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string suffix = fmt::format(":{} ", inode);
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A signal arriving while flock waits makes it fail with EINTR; the wait must simply go on. The
// child takes the signal only on its pool thread, which is the one waiting.
TEST(SharedJSONFile, ASignalDuringTheLockWaitDoesNotFailTheUpdate) {
  const TempDir dir;
  const fs::path url = dir.path() / "open.json";
  const fs::path lockPath = dir.path() / "open.json.lock";
  const int holder = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  struct stat lockStatus {};
  ASSERT_EQ(::fstat(holder, &lockStatus), 0);

  ForkedChild child([&url] {
    struct sigaction action {};
    action.sa_handler = countSignal;  // no SA_RESTART: flock returns EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    BlockingPool pool(1);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    runBlocking([](BlockingPool& threads, fs::path path) -> asio::awaitable<void> {
      auto file = co_await File::open(threads, path, Counts{}, UnreadableFilePolicy::preserve,
                                      StateFileAccess::readWrite);
      co_await file->update([](Counts& counts) { counts["signalled"] = 1; });
    }(pool, url));
    return signalsSeen > 0 ? 0 : 2;
  });

  // Each wait ends early when the child has ended: a lock wait that gave up would end it.
  bool ended = false;
  const auto waitingOrEnded = [&] {
    while (!ended && !someoneWaitsFor(lockStatus.st_ino)) {
      ended = child.exitStatusIfEnded().has_value();
    }
    return !ended;
  };
  for (int signal = 0; signal < 3 && waitingOrEnded(); ++signal) {
    ::kill(child.pid(), SIGUSR1);
  }
  waitingOrEnded();
  ::flock(holder, LOCK_UN);
  ::close(holder);
  const int status = child.exitStatus();
  EXPECT_EQ(status, 0) << "1: the update failed, 2: no signal arrived";
  EXPECT_EQ(contentOf(url), "{\n  \"signalled\" : 1\n}");
}

// Within one process: tasks sharing an instance meet at its in-process lock, and two instances of
// one file meet at the file lock.
TEST_F(SharedJSONFileTest, ConcurrentTasksAndInstancesInOneProcessLoseNothing) {
  const fs::path url = dir_.path() / "counts.json";
  const auto first = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  const auto second = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  asio::io_context context;
  std::vector<std::future<void>> updates;
  for (int task = 0; task < 100; ++task) {
    File& file = task % 2 == 0 ? *first : *second;
    updates.push_back(asio::co_spawn(context, file.update([](Counts& counts) { ++counts["n"]; }),
                                     asio::use_future));
  }
  context.run();
  for (auto& update : updates) {
    update.get();
  }
  EXPECT_EQ(read(*first).at("n"), 100);
}

TEST_F(SharedJSONFileTest, MoveAsideOnOpenNeverReplacesAnEarlierCorruptCopy) {
  const fs::path url = dir_.path() / "registry.json";
  const std::vector<std::string> expected = {"registry.json.corrupt",
                                             "registry.json.20250314T090502Z.corrupt",
                                             "registry.json.20250314T090502Z-2.corrupt"};
  for (std::size_t incident = 0; incident < expected.size(); ++incident) {
    const std::string bad = fmt::format("not json {}", incident);
    writeFile(url, bad);
    const auto file = open(url, UnreadableFilePolicy::moveAsideOnOpen);
    EXPECT_EQ(file->movedAside(), dir_.path() / expected[incident]);
    EXPECT_FALSE(fs::exists(url));
    EXPECT_EQ(read(*file), Counts{});
  }
  for (std::size_t incident = 0; incident < expected.size(); ++incident) {
    EXPECT_EQ(contentOf(dir_.path() / expected[incident]), fmt::format("not json {}", incident));
  }
}

TEST_F(SharedJSONFileTest, MoveAsideOnOpenMovesAFileThatBreaksLaterBeforeTheNextWrite) {
  const fs::path url = dir_.path() / "running.json";
  const auto file = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  writeFile(url, "[broken");

  EXPECT_EQ(read(*file), Counts{});
  // The store that skips an undecodable file writes nothing; the copy is left for a person.
  EXPECT_FALSE(runBlocking(file->update(IfUndecodable::skip, [](Counts& counts) {
    counts["x"] = 1;
    return true;
  })));
  EXPECT_FALSE(fs::exists(url));
  writeFile(url, "[broken again");
  set(*file, "pid", 42);
  EXPECT_EQ(read(*file), (Counts{{"pid", 42}}));
  EXPECT_EQ(contentOf(dir_.path() / "running.json.corrupt"), "[broken");
  EXPECT_EQ(contentOf(*file->movedAside()), "[broken again");
  EXPECT_EQ(namesIn(dir_.path()).size(), 4u);  // the file, its lock and both copies
}

TEST_F(SharedJSONFileTest, PreserveMovesEachUnreadableFileToAFreshStampedName) {
  const fs::path url = dir_.path() / "library.json";
  const std::vector<std::string> copies = {"library.unreadable-20250314T090502Z.json",
                                           "library.unreadable-20250314T090502Z-2.json",
                                           "library.unreadable-20250314T090502Z-3.json"};
  for (std::size_t incident = 0; incident < copies.size(); ++incident) {
    writeFile(url, fmt::format("{{\"truncated\": {}", incident));
    const auto file = open(url, UnreadableFilePolicy::preserve);
    EXPECT_EQ(file->movedAside(), dir_.path() / copies[incident]);
    EXPECT_EQ(contentOf(url), "{}");
  }
  for (std::size_t incident = 0; incident < copies.size(); ++incident) {
    EXPECT_EQ(contentOf(dir_.path() / copies[incident]),
              fmt::format("{{\"truncated\": {}", incident));
  }

  // A file that breaks after opening is moved aside by the next update, which then proceeds.
  const auto file = open(url, UnreadableFilePolicy::preserve);
  writeFile(url, "garbage");
  set(*file, "a", 1);
  EXPECT_EQ(file->movedAside(), dir_.path() / "library.unreadable-20250314T090502Z-4.json");
  EXPECT_EQ(read(*file), (Counts{{"a", 1}}));
}

TEST_F(SharedJSONFileTest, PreserveOnWriteMovesTheFileAsideAtTheFirstUpdateOnly) {
  const fs::path url = dir_.path() / "cleanup.json";
  writeFile(url, "\xff\xfe");
  const auto file = open(url, UnreadableFilePolicy::preserveOnWrite);
  EXPECT_EQ(file->movedAside(), std::nullopt);
  EXPECT_EQ(read(*file), Counts{});
  EXPECT_EQ(contentOf(url), "\xff\xfe");

  set(*file, "lease", 7);

  EXPECT_EQ(file->movedAside(), dir_.path() / "cleanup.unreadable-20250314T090502Z.json");
  EXPECT_EQ(contentOf(*file->movedAside()), "\xff\xfe");
  EXPECT_EQ(read(*file), (Counts{{"lease", 7}}));
}

TEST_F(SharedJSONFileTest, SkippingUnderPreserveStillMovesAsideButRunsNoBody) {
  const fs::path url = dir_.path() / "domains.json";
  const auto file = open(url, UnreadableFilePolicy::preserve);
  writeFile(url, "nope");
  bool ran = false;
  EXPECT_FALSE(runBlocking(file->update(IfUndecodable::skip, [&ran](Counts&) {
    ran = true;
    return true;
  })));
  EXPECT_FALSE(ran);
  EXPECT_EQ(contentOf(url), "{}");
  EXPECT_EQ(contentOf(dir_.path() / "domains.unreadable-20250314T090502Z.json"), "nope");
}

TEST_F(SharedJSONFileTest, ANameWithoutExtensionKeepsItWholeInItsCopies) {
  const fs::path url = dir_.path() / "claims";
  writeFile(url, "?");
  const auto file = open(url, UnreadableFilePolicy::preserve);
  EXPECT_EQ(file->movedAside(), dir_.path() / "claims.unreadable-20250314T090502Z.json");
}

TEST_F(SharedJSONFileTest, AnUnchangedValueIsNotWritten) {
  const fs::path url = dir_.path() / "action-trust.json";
  const auto file = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  set(*file, "kept", 1);
  // An old modification time, so that any rewrite shows whatever the clock's granularity.
  const timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, url.c_str(), old, 0), 0);
  struct stat before {};
  ::stat(url.c_str(), &before);

  EXPECT_FALSE(runBlocking(file->update(
      IfUndecodable::proceed, [](Counts& counts) { return counts.erase("absent") > 0; })));

  struct stat after {};
  ::stat(url.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);
  EXPECT_EQ(after.st_ino, before.st_ino);

  EXPECT_TRUE(runBlocking(file->update(IfUndecodable::proceed,
                                       [](Counts& counts) { return counts.erase("kept") > 0; })));
  EXPECT_EQ(read(*file), Counts{});
}

TEST_F(SharedJSONFileTest, GivingUpOnAnUndecodableFileTouchesNothing) {
  const fs::path url = dir_.path() / "state.json";
  const auto file = open(url, UnreadableFilePolicy::preserveOnWrite);
  writeFile(url, "{{");

  const std::optional<int> givenUp =
      runBlocking(file->update([] { return true; }, [](Counts&) { return 1; }));
  EXPECT_EQ(givenUp, std::nullopt);
  EXPECT_THAT(namesIn(dir_.path()), ElementsAre("state.json", "state.json.lock"));
  EXPECT_EQ(contentOf(url), "{{");

  int asked = 0;
  const std::optional<int> written = runBlocking(file->update(
      [&asked] {
        ++asked;
        return false;
      },
      [](Counts& counts) {
        counts["fresh"] = 1;
        return 2;
      }));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read(*file), (Counts{{"fresh", 1}}));
  EXPECT_EQ(contentOf(dir_.path() / "state.unreadable-20250314T090502Z.json"), "{{");

  // A readable file is not a question.
  EXPECT_TRUE(runBlocking(file->update([] { return true; }, [](Counts&) {})));
}

TEST_F(SharedJSONFileTest, AFailedBodyOrEncoderLeavesTheFileAsItWas) {
  const fs::path url = dir_.path() / "trust.json";
  const auto file = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  set(*file, "a", 1);
  const std::string before = contentOf(url);

  EXPECT_THROW(runBlocking(file->update([](Counts& counts) {
                 counts["a"] = 2;
                 throw std::runtime_error("the store refused");
               })),
               std::runtime_error);
  const auto failingEncoder = runBlocking(File::open(
      pool_, url, Counts{}, UnreadableFilePolicy::moveAsideOnOpen, StateFileAccess::readWrite,
      [](const Counts&) -> std::string { throw std::length_error("too big"); }));
  EXPECT_THROW(runBlocking(failingEncoder->update([](Counts& counts) { counts["a"] = 3; })),
               std::length_error);

  EXPECT_EQ(contentOf(url), before);
  EXPECT_THAT(namesIn(dir_.path()), ElementsAre("trust.json", "trust.json.lock"));
}

TEST_F(SharedJSONFileTest, AFolderInPlaceOfTheFileFailsTheUpdateInsteadOfReadingAsEmpty) {
  const fs::path url = dir_.path() / "launchpad.json";
  fs::create_directories(url / "inside");
  const auto file = open(url, UnreadableFilePolicy::moveAsideOnOpen);
  try {
    set(*file, "a", 1);
    FAIL() << "the update succeeded";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "cannot read launchpad.json: Is a directory");
    EXPECT_EQ(error.details().at("errno"), std::to_string(EISDIR));
  }
}

TEST_F(SharedJSONFileTest, AReadOnlyInstanceNeitherLocksNorChecksNorWrites) {
  const fs::path url = dir_.path() / "routing.json";
  writeFile(url, "not json");
  const auto file = open(url, UnreadableFilePolicy::preserve, StateFileAccess::readOnly);
  EXPECT_EQ(read(*file), Counts{});
  try {
    set(*file, "a", 1);
    FAIL() << "the update succeeded";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::ioError);
    EXPECT_EQ(error.message(), "routing.json is open read-only");
    EXPECT_TRUE(error.details().empty());
  }
  EXPECT_THAT(namesIn(dir_.path()), ElementsAre("routing.json"));
  EXPECT_EQ(contentOf(url), "not json");
}

TEST_F(SharedJSONFileTest, WithoutALockFileUpdatesFailButReadsGoOn) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root creates files in any folder";
  }
  const fs::path url = dir_.path() / "library.json";
  writeFile(url, "{\"a\":1}");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
  const auto file = open(url, UnreadableFilePolicy::preserve);
  EXPECT_EQ(read(*file), (Counts{{"a", 1}}));
  try {
    set(*file, "b", 2);
    FAIL() << "the update succeeded";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "could not lock library.json");
  }
  ::chmod(dir_.path().c_str(), 0700);
}

TEST_F(SharedJSONFileTest, AnUnreadableFileThatCannotBeMovedFailsTheUpdateAndStays) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root renames in any folder";
  }
  const fs::path url = dir_.path() / "library.json";
  const auto file = open(url, UnreadableFilePolicy::preserve);
  writeFile(url, "broken");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
  try {
    set(*file, "b", 2);
    ADD_FAILURE() << "the update succeeded";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(), "library.json is unreadable and could not be moved aside");
    EXPECT_TRUE(error.details().empty());
  }
  ::chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(contentOf(url), "broken");
  EXPECT_EQ(file->movedAside(), std::nullopt);
}

TEST_F(SharedJSONFileTest, UpdatesWaitForAnotherHolderOfTheLock) {
  const fs::path url = dir_.path() / "open.json";
  const auto file = open(url, UnreadableFilePolicy::preserve);
  // Another open file description stands for another process.
  const int holder = ::open((dir_.path() / "open.json.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const int reader = ::open((dir_.path() / "open.json.lock").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(lockSharedWithin(reader, Duration::milliseconds(20)));

  asio::io_context context;
  auto pending = asio::co_spawn(context, file->update([](Counts& counts) { counts["x"] = 1; }),
                                asio::use_future);
  std::thread runner([&context] { context.run(); });
  // The update cannot finish while the lock is held elsewhere.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ::flock(holder, LOCK_UN);
  pending.get();
  runner.join();
  EXPECT_EQ(read(*file), (Counts{{"x", 1}}));

  EXPECT_TRUE(lockSharedWithin(reader, Duration::milliseconds(20)));
  ::close(reader);
  ::close(holder);
}

}  // namespace
}  // namespace pierwick
