// The library store against its floor: update() of a 100-, 1,000- and 5,000-entry library next to
// parsing the same bytes with nlohmann plus writeAtomically of them, and entries() next to the
// parse alone. The files live under $TMPDIR, so point that at the state folder's file system.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <asio/io_context.hpp>

#include "bench/run_to_end.h"
#include "core/base/json.h"
#include "core/library/library_store.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using bench::complete;

// Entries in the shape the app writes: names, tags, links, notes, a bookmark, a fingerprint.
LibraryFile libraryOf(int entries) {
  LibraryFile library;
  for (int index = 0; index < entries; ++index) {
    LibraryEntry entry(currentLibraryDate());
    entry.displayName = fmt::format("Project {}", index);
    entry.setSummary("A small web app with an API and a worker");
    entry.setTags({"web", "api"});
    entry.favorite = index % 5 == 0;
    entry.notes = "# Notes\n\nRun the seed script after a fresh clone.";
    entry.urls = {ProjectURL{"GitHub", fmt::format("https://github.com/ann/app-{}", index)}};
    entry.bookmark = std::vector<unsigned char>(64, static_cast<unsigned char>(index));
    entry.fingerprint = RepoFingerprint{fmt::format("{:040x}", index), std::nullopt, std::nullopt};
    entry.lastOpened = currentLibraryDate();
    entry.syncID = Uuid::random();
    library.entries.emplace(AppID::random(), std::move(entry));
  }
  return library;
}

asio::awaitable<void> openStore(BlockingPool& pool, fs::path folder,
                                std::unique_ptr<LibraryStore>& store) {
  store = co_await LibraryStore::open(pool, folder, currentLibraryDate,
                                      LibraryStore::RemoveDependencyReport());
}

asio::awaitable<void> touch(LibraryStore& store, AppID app, int round) {
  std::function<void(LibraryEntry&)> change = [round](LibraryEntry& entry) {
    entry.notes = std::to_string(round);
  };
  co_await store.update(app, std::move(change));
}

asio::awaitable<void> readAll(LibraryStore& store, std::size_t& count) {
  count = (co_await store.entries()).size();
}

// A state folder holding a library of `entries` entries, removed when it goes.
class Fixture {
public:
  explicit Fixture(int entries) : library_(libraryOf(entries)) {
    std::string pattern = (fs::temp_directory_path() / "pierwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    bytes_ = encodeLibraryFile(library_);
    writeAtomically(bytes_, folder_ / "library.json");
  }
  ~Fixture() { fs::remove_all(folder_); }

  const fs::path& folder() const { return folder_; }
  const std::string& bytes() const { return bytes_; }
  AppID firstApp() const { return library_.entries.begin()->first; }

private:
  LibraryFile library_;
  fs::path folder_;
  std::string bytes_;
};

void libraryUpdate(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  BlockingPool pool(1);
  asio::io_context context;
  std::unique_ptr<LibraryStore> store;
  complete(context, openStore(pool, fixture.folder(), store));
  int round = 0;
  for (auto _ : state) {
    complete(context, touch(*store, fixture.firstApp(), ++round));
  }
  state.counters["bytes"] = static_cast<double>(fixture.bytes().size());
}

void parseAndWriteSameBytes(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  const fs::path url = fixture.folder() / "library.json";
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::parse(fixture.bytes()));
    writeAtomically(fixture.bytes(), url);
  }
}

void libraryEntries(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  BlockingPool pool(1);
  asio::io_context context;
  std::unique_ptr<LibraryStore> store;
  complete(context, openStore(pool, fixture.folder(), store));
  std::size_t count = 0;
  for (auto _ : state) {
    complete(context, readAll(*store, count));
    benchmark::DoNotOptimize(count);
  }
}

void parseSameBytes(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::parse(fixture.bytes()));
  }
}

BENCHMARK(libraryUpdate)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(parseAndWriteSameBytes)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(libraryEntries)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(parseSameBytes)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pierwick
