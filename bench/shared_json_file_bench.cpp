// One SharedJSONFile update (lock, read, decode, change, encode, write atomically with fsync) of a
// 100 KB state file, alone and with three other processes updating the same file all the while,
// beside the same sequence written by hand on the same file, its anchor.
// The file lives under $TMPDIR, so point that at the file system the state folder is on.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <asio/io_context.hpp>

#include "bench/run_to_end.h"
#include "core/state/atomic_write.h"
#include "core/state/shared_json_file.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using bench::complete;
using Document = SharedJSONFile<json>;

// About 100 KB of pretty JSON in the shape of a library file: records with a few fields each.
json libraryOf100KB() {
  json library = {{"count", 0}, {"projects", json::array()}};
  for (int index = 0; index < 560; ++index) {
    library["projects"].push_back(
        {{"id", fmt::format("{:08X}-0000-4000-8000-{:012X}", index, index)},
         {"path", fmt::format("/home/ann/projects/app-{}", index)},
         {"tags", {"web", "api"}},
         {"pinned", index % 7 == 0}});
  }
  return library;
}

asio::awaitable<void> increment(Document& file) {
  co_await file.update([](json& value) { value["count"] = value["count"].get<int>() + 1; });
}

asio::awaitable<std::unique_ptr<Document>> openDocument(BlockingPool& pool, fs::path url) {
  co_return co_await Document::open(pool, std::move(url), json::object(),
                                    UnreadableFilePolicy::preserve, StateFileAccess::readWrite);
}

// Updates the file until killed.
[[noreturn]] void contend(const fs::path& url) {
  BlockingPool pool(1);
  asio::io_context context;
  const std::unique_ptr<Document> file = complete(context, openDocument(pool, url));
  while (true) {
    complete(context, increment(*file));
  }
}

// A folder holding the 100 KB library file, removed at the end.
class LibraryFolder {
public:
  LibraryFolder() {
    std::string pattern = (fs::temp_directory_path() / "pierwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    writeAtomically(encodePrettyJSON(libraryOf100KB()), url());
  }
  ~LibraryFolder() { fs::remove_all(folder_); }
  LibraryFolder(const LibraryFolder&) = delete;
  LibraryFolder& operator=(const LibraryFolder&) = delete;

  fs::path url() const { return folder_ / "library.json"; }

private:
  fs::path folder_;
};

// The anchor: lock, read, parse, change, encode and write atomically with fsync, by hand.
void handWrittenUpdateOf100KBFile(benchmark::State& state) {
  const LibraryFolder library;
  const fs::path url = library.url();
  const fs::path lockPath = fs::path(url) += ".lock";
  for (auto _ : state) {
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    json value =
        json::parse(readRegularFile(url, std::uint64_t{1} << 40, SymbolicLinks::resolve).value());
    value["count"] = value["count"].get<int>() + 1;
    writeAtomically(prettyJSON(value), url);
    ::flock(lock, LOCK_UN);
    ::close(lock);
  }
}
BENCHMARK(handWrittenUpdateOf100KBFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void updateOf100KBFile(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const LibraryFolder library;
  const fs::path url = library.url();
  state.counters["bytes"] = static_cast<double>(fs::file_size(url));

  // Forked before this process has any thread of its own.
  std::vector<pid_t> contenders;
  for (int other = 1; other < processes; ++other) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      contend(url);
    }
    contenders.push_back(pid);
  }

  {
    BlockingPool pool(1);
    asio::io_context context;
    const std::unique_ptr<Document> file = complete(context, openDocument(pool, url));
    for (auto _ : state) {
      complete(context, increment(*file));
    }
  }

  for (const pid_t pid : contenders) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

BENCHMARK(updateOf100KBFile)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("processes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pierwick
