// Benchmarks of short tool runs, each against a peer measured in the same run:
// - the cost of a run: ToolRun::run of /bin/true against ProcessLauncher::launch and waitForExit
//   alone;
// - output throughput: 256 MiB collected by ToolRun::run against cat draining it from a pipe,
//   against a bare blocking read loop that keeps the bytes too (the floor of collecting), and,
//   to tell where the time goes, against the launcher reading and keeping it alone;
// - a worktree listing: WorktreeReader::list against its two git commands run directly.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <asio/this_coro.hpp>

#include "bench/engine_pool.h"
#include "core/base/blocking_pool.h"
#include "core/base/system_clock.h"
#include "core/git/git_runner.h"
#include "core/git/worktree_reader.h"
#include "core/process/process_launcher.h"
#include "core/process/tool_run.h"

namespace pierwick {
namespace {

using bench::completeOnEnginePool;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
constexpr const char* outputBytes = "268435456";  // 256 MiB
const Duration generous = Duration::seconds(600);

SystemClock& engineClock() {
  static SystemClock clock;
  return clock;
}

asio::awaitable<std::size_t> drain(std::vector<std::string> argv, std::string folder,
                                   Environment environment) {
  const auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<SpawnedProcess> process =
      ProcessLauncher::launch(executor, argv, folder, environment, true);
  std::string output;
  const std::optional<ExitStatus> status =
      co_await process->waitForExit([&output](std::string_view chunk) { output.append(chunk); });
  if (!status || !status->isSuccess()) {
    throw std::runtime_error(argv.front() + " failed");
  }
  co_return output.size();
}

std::size_t outputSizeOf(const ToolRunOutcome& outcome) {
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  if (finished == nullptr) {
    throw std::runtime_error("the tool run did not finish");
  }
  return finished->output.size();
}

void BM_ToolRunTrue(benchmark::State& state) {
  const ToolRun tools(engineClock());
  for (auto _ : state) {
    benchmark::DoNotOptimize(outputSizeOf(
        completeOnEnginePool(tools.run({"/bin/true"}, "/", plainEnvironment, generous))));
  }
}

// The peer: the same start and wait without the limits around them.
void BM_LaunchAndWaitTrue(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(completeOnEnginePool(drain({"/bin/true"}, "/", plainEnvironment)));
  }
}

void BM_ToolRunOutput(benchmark::State& state) {
  const ToolRun tools(engineClock());
  std::size_t total = 0;
  for (auto _ : state) {
    total += outputSizeOf(completeOnEnginePool(tools.run(
        {"/usr/bin/head", "-c", outputBytes, "/dev/zero"}, "/", plainEnvironment, generous)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// The peer: the same bytes through a pipe into cat.
void BM_CatOverPipe(benchmark::State& state) {
  for (auto _ : state) {
    completeOnEnginePool(drain(
        {"/bin/sh", "-c", std::string("head -c ") + outputBytes + " /dev/zero | cat >/dev/null"},
        "/", plainEnvironment));
  }
  state.SetBytesProcessed(state.iterations() * 268435456LL);
}

// The floor of collecting: a blocking read loop keeping the same bytes in one growing string, as
// a run must. Where first touches of memory are dear (a paravirtualised guest), keeping 256 MiB
// costs more than cat's whole run, which throws the bytes away.
void BM_BlockingReadKeepingBytes(benchmark::State& state) {
  const std::string command = std::string("/usr/bin/head -c ") + outputBytes + " /dev/zero";
  std::array<char, 65536> buffer{};
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    std::string kept;
    ssize_t count = 0;
    while ((count = ::read(::fileno(pipe), buffer.data(), buffer.size())) > 0) {
      kept.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::pclose(pipe);
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetBytesProcessed(state.iterations() * 268435456LL);
}

// Not a peer: the same bytes read and kept by the launcher alone, which tells the run's own
// cost from the launcher's.
void BM_LaunchAndKeepOutput(benchmark::State& state) {
  std::size_t total = 0;
  for (auto _ : state) {
    total += completeOnEnginePool(
        drain({"/usr/bin/head", "-c", outputBytes, "/dev/zero"}, "/", plainEnvironment));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// A repository with a main checkout and two linked worktrees, removed when the program ends.
class Repository {
public:
  Repository() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tools-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    environment_ = {{"PATH", "/usr/bin:/bin"},
                    {"HOME", root_.string()},
                    {"GIT_CONFIG_NOSYSTEM", "1"},
                    {"GIT_AUTHOR_NAME", "Bench"},
                    {"GIT_AUTHOR_EMAIL", "bench@example.com"},
                    {"GIT_COMMITTER_NAME", "Bench"},
                    {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
    std::filesystem::create_directories(folder());
    git({"init", "-q", "-b", "main"});
    git({"commit", "-q", "--allow-empty", "-m", "first"});
    git({"worktree", "add", "-q", "-b", "one", "../one"});
    git({"worktree", "add", "-q", "-b", "two", "../two"});
  }
  ~Repository() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string folder() const { return (root_ / "repo").string(); }
  Environment gitEnvironment() const { return GitRunner::baseEnvironment(environment_); }

private:
  void git(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), GitRunner::defaultGit);
    completeOnEnginePool(drain(std::move(arguments), folder(), environment_));
  }

  std::filesystem::path root_;
  Environment environment_;
};

Repository& repository() {
  static Repository shared;
  return shared;
}

void BM_WorktreeList(benchmark::State& state) {
  BlockingPool pool(1);
  const WorktreeReader reader(GitRunner(engineClock(), generous, repository().gitEnvironment()),
                              pool);
  for (auto _ : state) {
    const WorktreeListResult result = completeOnEnginePool(reader.list(repository().folder()));
    const auto* ok = std::get_if<WorktreeListResult::Ok>(&result.value);
    if (ok == nullptr || ok->worktrees.size() != 3) {
      state.SkipWithError("the listing failed");
      return;
    }
  }
}

// The peer: the listing's two git commands, started and read directly.
void BM_GitCommandsDirect(benchmark::State& state) {
  const std::string folder = repository().folder();
  const std::vector<std::string> prefix{
      GitRunner::defaultGit,      "--no-pager", "-c",  "core.fsmonitor=false", "-c",
      "core.hooksPath=/dev/null", "-C",         folder};
  std::vector<std::string> commonDir = prefix;
  commonDir.insert(commonDir.end(), {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  std::vector<std::string> listing = prefix;
  listing.insert(listing.end(), {"worktree", "list", "--porcelain", "-z"});
  const Environment environment = repository().gitEnvironment();
  for (auto _ : state) {
    benchmark::DoNotOptimize(completeOnEnginePool(drain(commonDir, folder, environment)));
    benchmark::DoNotOptimize(completeOnEnginePool(drain(listing, folder, environment)));
  }
}

BENCHMARK(BM_ToolRunTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LaunchAndWaitTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ToolRunOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatOverPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BlockingReadKeepingBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LaunchAndKeepOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WorktreeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitCommandsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pierwick
