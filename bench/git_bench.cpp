// Benchmarks of reading git state, each against a peer measured in the same run:
// - GitStatusReader::read on a generated repository (20,000 files, 2,000 changed) against the
//   porcelain status query alone, run with the same flags and environment;
// - the porcelain parser on a 100,000-entry output against a bare memchr split of it;
// - mapConcurrently (limit 4) over 10,000 trivial transforms against a loop awaiting them.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bench/engine_pool.h"
#include "core/base/concurrent_map.h"
#include "core/base/system_clock.h"
#include "core/git/git_runner.h"
#include "core/git/git_status_parser.h"
#include "core/git/git_status_reader.h"
#include "core/process/process_launcher.h"

namespace pierwick {
namespace {

using bench::completeOnEnginePool;

namespace fs = std::filesystem;
using namespace std::string_literals;

const Duration generous = Duration::seconds(600);

SystemClock& engineClock() {
  static SystemClock clock;
  return clock;
}

Environment fixtureEnvironment(const fs::path& home) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", home.string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Bench"},
          {"GIT_AUTHOR_EMAIL", "bench@example.com"},
          {"GIT_COMMITTER_NAME", "Bench"},
          {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
}

void git(const fs::path& folder, std::vector<std::string> arguments, const fs::path& home) {
  arguments.insert(arguments.begin(), "/usr/bin/git");
  auto body = [](std::vector<std::string> argv, std::string cwd,
                 Environment environment) -> asio::awaitable<bool> {
    const auto process =
        ProcessLauncher::launch(co_await asio::this_coro::executor, argv, cwd, environment, true);
    const auto status = co_await process->waitForExit([](std::string_view) {});
    co_return status && status->isSuccess();
  };
  if (!completeOnEnginePool(
          body(std::move(arguments), folder.string(), fixtureEnvironment(home)))) {
    throw std::runtime_error("git failed while making the bench repository");
  }
}

// A temporary folder removed when the program ends.
struct ScratchFolder {
  fs::path path = fs::temp_directory_path() / ("pierwick-git-bench-" + std::to_string(::getpid()));
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// 200 folders of 100 files, committed, then every tenth file changed.
const fs::path& generatedRepository() {
  static const ScratchFolder scratch;
  static const fs::path repo = [] {
    const fs::path& root = scratch.path;
    const fs::path work = root / "repo";
    fs::create_directories(work);
    git(work, {"init", "-q", "-b", "main"}, root);
    for (int folder = 0; folder < 200; ++folder) {
      const fs::path directory = work / ("d" + std::to_string(folder));
      fs::create_directories(directory);
      for (int file = 0; file < 100; ++file) {
        std::ofstream(directory / ("f" + std::to_string(file))) << folder << ' ' << file << '\n';
      }
    }
    git(work, {"add", "-A"}, root);
    git(work, {"commit", "-q", "-m", "files"}, root);
    for (int folder = 0; folder < 200; ++folder) {
      for (int file = 0; file < 100; file += 10) {
        std::ofstream(work / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)))
            << "changed\n";
      }
    }
    return work;
  }();
  return repo;
}

GitStatusReader benchReader() {
  const fs::path home = generatedRepository().parent_path();
  return GitStatusReader(engineClock(), generous,
                         GitStatusReader::baseEnvironment(fixtureEnvironment(home)));
}

void BM_StatusRead(benchmark::State& state) {
  const GitStatusReader reader = benchReader();
  const std::string folder = generatedRepository().string();
  for (auto _ : state) {
    const GitReadResult result = completeOnEnginePool(reader.read(folder));
    const auto* status = std::get_if<GitStatus>(&result.value);
    if (status == nullptr || status->changed != 2000) {
      state.SkipWithError("the read failed");
      return;
    }
  }
}

void BM_PorcelainStatusAlone(benchmark::State& state) {
  const fs::path home = generatedRepository().parent_path();
  const GitRunner runner(engineClock(), generous,
                         GitRunner::baseEnvironment(fixtureEnvironment(home)));
  const std::string folder = generatedRepository().string();
  for (auto _ : state) {
    const std::vector<std::string> query = {"status", "--porcelain=v2", "--branch", "-z"};
    const ToolRunOutcome outcome = completeOnEnginePool(runner.run(query, folder));
    if (!std::holds_alternative<ToolRunOutcome::Finished>(outcome.value)) {
      state.SkipWithError("git status failed");
      return;
    }
  }
}

const std::string& porcelainOutput() {
  static const std::string output = [] {
    std::string text =
        "# branch.oid 0123456789abcdef0123456789abcdef01234567\0"
        "# branch.head main\0# branch.upstream origin/main\0# branch.ab +1 -2\0"s;
    for (int entry = 0; entry < 100000; ++entry) {
      const std::string path =
          "src/module" + std::to_string(entry % 97) + "/file" + std::to_string(entry) + ".cpp";
      if (entry % 10 == 9) {
        text += "? " + path;
      } else {
        text +=
            "1 .M N... 100644 100644 100644 0123456789abcdef0123456789abcdef01234567 "
            "0123456789abcdef0123456789abcdef01234567 " +
            path;
      }
      text += '\0';
    }
    return text;
  }();
  return output;
}

void BM_ParsePorcelain(benchmark::State& state) {
  const std::string& output = porcelainOutput();
  for (auto _ : state) {
    const GitStatus status = GitStatusParser::parse(output, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(status.dirty);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
}

void BM_MemchrSplit(benchmark::State& state) {
  const std::string& output = porcelainOutput();
  for (auto _ : state) {
    std::size_t pieces = 0;
    const char* cursor = output.data();
    const char* end = output.data() + output.size();
    while (cursor < end) {
      const auto* nul = static_cast<const char*>(std::memchr(cursor, '\0', end - cursor));
      ++pieces;
      cursor = nul == nullptr ? end : nul + 1;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
}

constexpr int trivialTransforms = 10000;

asio::awaitable<int> trivial(int item) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return item + 1;
}

void BM_MapConcurrently(benchmark::State& state) {
  std::vector<int> items(trivialTransforms);
  for (auto _ : state) {
    auto body = [&items]() -> asio::awaitable<std::size_t> {
      const std::vector<int> results = co_await mapConcurrently(items, trivial, 4);
      co_return results.size();
    };
    benchmark::DoNotOptimize(completeOnEnginePool(body()));
  }
  state.SetItemsProcessed(state.iterations() * trivialTransforms);
}

void BM_LoopAwaiting(benchmark::State& state) {
  std::vector<int> items(trivialTransforms);
  for (auto _ : state) {
    auto body = [&items]() -> asio::awaitable<std::size_t> {
      std::vector<int> results;
      results.reserve(items.size());
      for (const int item : items) {
        results.push_back(co_await trivial(item));
      }
      co_return results.size();
    };
    benchmark::DoNotOptimize(completeOnEnginePool(body()));
  }
  state.SetItemsProcessed(state.iterations() * trivialTransforms);
}

}  // namespace

BENCHMARK(BM_StatusRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PorcelainStatusAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParsePorcelain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapConcurrently)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopAwaiting)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace pierwick
