// Benchmarks of process launching, each against a peer measured in the same run:
// - output throughput: `head -c 1G /dev/zero` read through a pipe and through a pseudo-terminal,
//   against `cat` draining the same amount from a pipe;
// - spawn latency: a terminal-mode start of /bin/true directly and through pierwick-spawn, the
//   helper against a direct start that makes one exec more (and, for scale, a start on a pipe);
// - finding the members of a run's group among 200 and 2,000 processes: the /proc scan against
//   `pgrep -g`.
#include <signal.h>

#include <future>

#include <benchmark/benchmark.h>
#include <asio/this_coro.hpp>

#include "bench/engine_pool.h"
#include "core/platform/process_table.h"
#include "core/process/process_launcher.h"

namespace pierwick {
namespace {

using bench::completeOnEnginePool;
using bench::enginePool;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}};
constexpr const char* gigabyte = "1073741824";

asio::awaitable<std::size_t> drain(std::shared_ptr<SpawnedProcess> process) {
  std::size_t bytes = 0;
  co_await process->waitForExit([&bytes](std::string_view chunk) { bytes += chunk.size(); });
  co_return bytes;
}

asio::awaitable<std::size_t> readOutput(bool terminal, std::vector<std::string> argv) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<SpawnedProcess> process =
      terminal ? ProcessLauncher::launchWithTerminal(executor, argv, "/", plainEnvironment,
                                                     std::nullopt, RunID::random(), std::nullopt)
               : ProcessLauncher::launch(executor, argv, "/", plainEnvironment);
  co_return co_await drain(process);
}

void outputThroughput(benchmark::State& state, bool terminal) {
  std::size_t total = 0;
  for (auto _ : state) {
    total +=
        completeOnEnginePool(readOutput(terminal, {"/usr/bin/head", "-c", gigabyte, "/dev/zero"}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_OutputThroughPipe(benchmark::State& state) { outputThroughput(state, false); }
void BM_OutputThroughTerminal(benchmark::State& state) { outputThroughput(state, true); }

// The peer: the same gigabyte through a pipe into cat.
void BM_CatOverPipe(benchmark::State& state) {
  for (auto _ : state) {
    completeOnEnginePool(readOutput(
        false,
        {"/bin/sh", "-c", std::string("head -c ") + gigabyte + " /dev/zero | cat >/dev/null"}));
  }
  state.SetBytesProcessed(state.iterations() * 1073741824LL);
}

void spawnLatency(benchmark::State& state, std::vector<std::string> argv,
                  std::optional<std::string> helper) {
  for (auto _ : state) {
    completeOnEnginePool([](std::vector<std::string> command,
                            std::optional<std::string> helperPath) -> asio::awaitable<std::size_t> {
      const auto executor = co_await asio::this_coro::executor;
      co_return co_await drain(ProcessLauncher::launchWithTerminal(
          executor, command, "/", plainEnvironment, std::nullopt, RunID::random(), helperPath));
    }(argv, helper));
  }
}

void BM_SpawnDirect(benchmark::State& state) { spawnLatency(state, {"/bin/true"}, std::nullopt); }
// The helper's yardstick: a direct start that makes one exec more (env execs /bin/true), so the
// helper costs at most one exec when it is no slower than this.
void BM_SpawnDirectWithOneMoreExec(benchmark::State& state) {
  spawnLatency(state, {"/usr/bin/env", "/bin/true"}, std::nullopt);
}
// For scale: the same start on a pipe, without a terminal.
void BM_SpawnOnPipe(benchmark::State& state) {
  for (auto _ : state) {
    completeOnEnginePool(readOutput(false, {"/bin/true"}));
  }
}
void BM_SpawnThroughHelper(benchmark::State& state) {
  if (!SpawnHelper::location()) {
    state.SkipWithError("pierwick-spawn is not beside this program");
    return;
  }
  spawnLatency(state, {"/bin/true"}, SpawnHelper::location());
}

// A group of `count` sleeping processes, killed when it goes.
class Crowd {
public:
  explicit Crowd(int count) {
    const std::string script = "i=0; while [ $i -lt " + std::to_string(count) +
                               " ]; do sleep 600 & i=$((i+1)); done; wait";
    process_ = ProcessLauncher::launch(enginePool().get_executor(), {"/bin/sh", "-c", script}, "/",
                                       plainEnvironment);
    while (groupMemberPIDs(process_->pgid()).size() < static_cast<std::size_t>(count) + 1) {
    }
  }
  ~Crowd() { process_->signal(SIGKILL); }
  std::int32_t pgid() const { return process_->pgid(); }

private:
  std::shared_ptr<SpawnedProcess> process_;
};

void BM_GroupScan(benchmark::State& state) {
  const Crowd crowd(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(groupMemberPIDs(crowd.pgid()));
  }
}

void BM_PgrepGroup(benchmark::State& state) {
  const Crowd crowd(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    completeOnEnginePool(readOutput(false, {"/usr/bin/pgrep", "-g", std::to_string(crowd.pgid())}));
  }
}

BENCHMARK(BM_OutputThroughPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OutputThroughTerminal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatOverPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SpawnDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnThroughHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnDirectWithOneMoreExec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnOnPipe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupScan)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgrepGroup)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pierwick
