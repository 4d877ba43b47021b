// One SharedJSONFile update (lock, read, decode, change, encode, write atomically with fsync) of a
// 100 KB state file, alone and with three other processes updating the same file all the while.
// The file lives under $TMPDIR, so point that at the file system the state folder is on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/state/shared_json_file.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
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

template <class T>
T complete(asio::io_context& context, asio::awaitable<T> body) {
  T result;
  asio::co_spawn(context, std::move(body), [&result](std::exception_ptr failure, T value) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    result = std::move(value);
  });
  context.restart();
  context.run();
  return result;
}

void complete(asio::io_context& context, asio::awaitable<void> body) {
  asio::co_spawn(context, std::move(body), [](std::exception_ptr failure) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  });
  context.restart();
  context.run();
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

void updateOf100KBFile(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "pierwick-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path folder = pattern;
  const fs::path url = folder / "library.json";
  writeAtomically(encodePrettyJSON(libraryOf100KB()), url);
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
  fs::remove_all(folder);
}

BENCHMARK(updateOf100KBFile)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("processes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pierwick
