// Benchmarks of the service runner and the supervisor, timed by hand: each case is one long run
// with real processes and its own peer, which Google Benchmark's loop does not fit.
// - output end to end: a service writing short lines through a ServiceRunner into a sink that
//   handles each event at once, against the same output drained from a bare pseudo-terminal
//   through the launcher in the same run, with the growth of the peak memory;
// - the same with a sink that stalls at its first event: how much the runner read meanwhile and
//   how much memory that cost;
// - spawn to running beyond the fixed alive confirmation delay;
// - Supervisor::startAll of 50 services in 5 dependency stages of 10, and their stop.
//
// PIERWICK_BENCH_OUTPUT_MIB sets the output size (default 1024) and PIERWICK_BENCH_STALL_SECONDS
// the stall (default 10), so that a quick run can be small.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/base/system_clock.h"
#include "core/process/process_launcher.h"
#include "core/runner/service_runner.h"
#include "core/supervisor/supervisor.h"

namespace pierwick {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double mebibyte = 1024.0 * 1024.0;
// 59 characters and a line feed: a typical short log line.
constexpr const char* lineText = "2026-12-17T08:00:00Z INFO GET /api/projects 200 in 12ms hit";
constexpr std::size_t engineThreads = 4;

std::int64_t setting(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::max<std::int64_t>(1, std::atoll(value));
}

// --- memory ---------------------------------------------------------------------------------

struct Memory {
  std::int64_t rss = 0;   // bytes resident now
  std::int64_t peak = 0;  // bytes resident at most since the last reset
};

Memory memoryNow() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  std::string key;
  std::int64_t kibibytes = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kibibytes) {
      memory.rss = kibibytes * 1024;
    } else if (key == "VmHWM:" && status >> kibibytes) {
      memory.peak = kibibytes * 1024;
    }
  }
  return memory;
}

// Gives freed memory back and restarts the peak from what is resident now, so that a case's
// peak is its own.
Memory freshBaseline() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return memoryNow();
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / mebibyte; }

// --- the engine's threads ---------------------------------------------------------------------

class Engine {
public:
  Engine() : work_(asio::make_work_guard(context_)) {
    for (std::size_t index = 0; index < engineThreads; ++index) {
      threads_.emplace_back([this] { context_.run(); });
    }
  }
  ~Engine() {
    work_.reset();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // Runs `body` on the threads themselves, not on a strand: the runners and supervisors it makes
  // take its executor, and over a strand their own strands would all share one.
  template <class T>
  T run(asio::awaitable<T> body) {
    return asio::co_spawn(context_, std::move(body), asio::use_future).get();
  }

private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

const std::filesystem::path& projectFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "pierwick-runner-bench";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

ServiceConfig serviceConfig(std::string name, std::string command) {
  ServiceConfig service(std::move(name), std::move(command));
  service.readyAfter = Duration();
  return service;
}

LaunchContext launchContext(ServiceConfig service) {
  LaunchContext context;
  context.appID = AppID::random();
  context.projectDirectory = projectFolder();
  context.baseEnvironment = {{"PATH", "/usr/bin:/bin"}, {"HOME", projectFolder().string()}};
  context.app.shell = ShellMode::direct;
  context.service = std::move(service);
  return context;
}

std::string linesCommand(std::int64_t bytes) {
  return fmt::format("yes '{}' | head -c {}", lineText, bytes);
}

// --- output ---------------------------------------------------------------------------------

asio::awaitable<std::int64_t> drainBareTerminal(std::string command) {
  const auto executor = co_await asio::this_coro::executor;
  const std::vector<std::string> argv{"/bin/sh", "-c", command};
  const Environment environment{{"PATH", "/usr/bin:/bin"}};
  std::shared_ptr<SpawnedProcess> process = ProcessLauncher::launchWithTerminal(
      executor, argv, projectFolder().string(), environment, std::nullopt, RunID::random());
  std::int64_t bytes = 0;
  co_await process->waitForExit(
      [&bytes](std::string_view chunk) { bytes += static_cast<std::int64_t>(chunk.size()); });
  co_return bytes;
}

// What the sink saw. A stalled sink sleeps at its first event until `stallUntil`.
struct Consumer {
  std::optional<Clock::time_point> stallUntil;
  std::atomic<bool> stalled = false;
  std::mutex mutex;
  std::optional<Clock::time_point> runningAt;
  std::map<std::string, Date> startedAt;  // by service, when its run's first line was written
};

asio::awaitable<void> consume(std::shared_ptr<Consumer> consumer, RunnerEvent event) {
  if (consumer->stallUntil && !consumer->stalled.exchange(true)) {
    asio::steady_timer stall(co_await asio::this_coro::executor, *consumer->stallUntil);
    co_await stall.async_wait(asio::use_awaitable);
  }
  if (const auto* logs = std::get_if<RunnerEvent::Logs>(&event.value)) {
    for (const StyledLine& line : logs->lines) {
      if (line.kind == StyledLine::Kind::pierwick && line.text().starts_with("▸ starting")) {
        std::lock_guard lock(consumer->mutex);
        consumer->startedAt.emplace(logs->service.name, line.timestamp);
      }
    }
  } else if (const auto* state = std::get_if<RunnerEvent::State>(&event.value)) {
    if (state->snapshot.process.is<ProcessState::Running>()) {
      std::lock_guard lock(consumer->mutex);
      consumer->runningAt = consumer->runningAt.value_or(Clock::now());
    }
  }
}

RunnerDependencies dependencies(const std::shared_ptr<Consumer>& consumer) {
  static SystemClock clock;
  static BlockingPool pool(2);
  RunnerDependencies made{.clock = clock, .pool = pool};
  made.sink = [consumer](RunnerEvent event) { return consume(consumer, std::move(event)); };
  return made;
}

struct OutputResult {
  Seconds elapsed{};
  std::int64_t peakGrowth = 0;
  // Stalled runs only: what the runner had read and what memory had grown by when the stall
  // ended.
  std::int64_t bytesReadInStall = 0;
  std::int64_t growthInStall = 0;
};

asio::awaitable<OutputResult> throughRunner(std::int64_t bytes, std::optional<Seconds> stall) {
  const auto executor = co_await asio::this_coro::executor;
  auto consumer = std::make_shared<Consumer>();
  const Memory baseline = freshBaseline();
  const Clock::time_point begin = Clock::now();
  if (stall) {
    consumer->stallUntil = begin + std::chrono::duration_cast<Clock::duration>(*stall);
  }
  auto runner =
      ServiceRunner::create(executor, launchContext(serviceConfig("lines", linesCommand(bytes))),
                            dependencies(consumer), RunnerTunables());
  co_await runner->start(true);
  OutputResult result;
  if (stall) {
    asio::steady_timer untilStallEnds(executor, *consumer->stallUntil);
    co_await untilStallEnds.async_wait(asio::use_awaitable);
    const LogPage page = co_await runner->logPage(std::nullopt, 0);
    result.bytesReadInStall = page.lastSeq * static_cast<std::int64_t>(std::strlen(lineText) + 1);
    result.growthInStall = memoryNow().rss - baseline.rss;
  }
  co_await runner->waitForFinalize();
  co_await runner->flushEvents();
  result.elapsed = Clock::now() - begin;
  result.peakGrowth = memoryNow().peak - baseline.rss;
  co_return result;
}

// --- spawn to running ---------------------------------------------------------------------------

asio::awaitable<Seconds> spawnToRunning() {
  const auto executor = co_await asio::this_coro::executor;
  auto consumer = std::make_shared<Consumer>();
  auto runner = ServiceRunner::create(executor, launchContext(serviceConfig("idle", "sleep 60")),
                                      dependencies(consumer), RunnerTunables());
  const Clock::time_point begin = Clock::now();
  co_await runner->start(true);
  asio::steady_timer poll(executor);
  while (true) {
    {
      std::lock_guard lock(consumer->mutex);
      if (consumer->runningAt) {
        break;
      }
    }
    poll.expires_after(std::chrono::microseconds(200));
    co_await poll.async_wait(asio::use_awaitable);
  }
  const Seconds elapsed = *consumer->runningAt - begin;
  co_await runner->stop();
  co_return elapsed;
}

// --- supervisor -----------------------------------------------------------------------------

constexpr int stageCount = 5;
constexpr int stageSize = 10;

AppConfig stagedApp() {
  AppConfig app("crowd", {});
  app.shell = ShellMode::direct;
  for (int stage = 0; stage < stageCount; ++stage) {
    for (int index = 0; index < stageSize; ++index) {
      ServiceConfig service = serviceConfig(fmt::format("s{}-{}", stage, index), "sleep 60");
      for (int earlier = 0; stage > 0 && earlier < stageSize; ++earlier) {
        service.dependsOn.push_back(fmt::format("s{}-{}", stage - 1, earlier));
      }
      app.services.push_back(std::move(service));
    }
  }
  return app;
}

struct StartAllResult {
  Seconds start{};
  Seconds stop{};
  std::vector<Seconds> stageSpread;  // first to last spawn within each stage
};

asio::awaitable<StartAllResult> startAllStaged() {
  const auto executor = co_await asio::this_coro::executor;
  auto consumer = std::make_shared<Consumer>();
  auto supervisor =
      Supervisor::create(executor, AppID::random(), projectFolder(), stagedApp(),
                         dependencies(consumer), RunnerTunables(), {{"PATH", "/usr/bin:/bin"}});
  StartAllResult result;
  Clock::time_point begin = Clock::now();
  co_await supervisor->startAll();
  result.start = Clock::now() - begin;
  for (const std::string& name : co_await supervisor->serviceNames()) {
    const std::shared_ptr<ServiceRunner> runner = co_await supervisor->runner(name);
    co_await runner->flushEvents();
  }
  begin = Clock::now();
  co_await supervisor->stop();
  result.stop = Clock::now() - begin;
  std::lock_guard lock(consumer->mutex);
  for (int stage = 0; stage < stageCount; ++stage) {
    std::vector<Date> times;
    for (int index = 0; index < stageSize; ++index) {
      times.push_back(consumer->startedAt.at(fmt::format("s{}-{}", stage, index)));
    }
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    result.stageSpread.push_back(*last - *first);
  }
  co_return result;
}

// --- report ---------------------------------------------------------------------------------

void printRow(std::string_view what, const std::string& value) {
  fmt::print("  {:<52} {}\n", what, value);
}

std::string milliseconds(Seconds time) { return fmt::format("{:.1f} ms", time.count() * 1000); }

int run() {
  const std::int64_t outputMiB = setting("PIERWICK_BENCH_OUTPUT_MIB", 1024);
  const std::int64_t outputBytes = outputMiB * 1024 * 1024;
  const Seconds stall(static_cast<double>(setting("PIERWICK_BENCH_STALL_SECONDS", 10)));
  const Duration confirmDelay = RunnerTunables().aliveConfirmDelay;
  if (!SpawnHelper::location()) {
    fmt::print(stderr, "pierwick-spawn is not beside this program\n");
    return 1;
  }
  Engine engine;

  fmt::print("Output of {} MiB in lines of {} bytes, {} engine threads\n", outputMiB,
             std::strlen(lineText) + 1, engineThreads);
  const Clock::time_point rawBegin = Clock::now();
  const std::int64_t rawBytes = engine.run(drainBareTerminal(linesCommand(outputBytes)));
  const Seconds raw = Clock::now() - rawBegin;
  const OutputResult fast = engine.run(throughRunner(outputBytes, std::nullopt));
  const double rawRate = static_cast<double>(outputMiB) / raw.count();
  const double runnerRate = static_cast<double>(outputMiB) / fast.elapsed.count();
  printRow("bare pseudo-terminal", fmt::format("{:.0f} MiB/s ({:.0f} MiB read with the line "
                                               "ends the terminal adds)",
                                               rawRate, mib(rawBytes)));
  printRow("through the runner, fast sink", fmt::format("{:.0f} MiB/s", runnerRate));
  printRow("share of the bare terminal", fmt::format("{:.0f}%", 100 * runnerRate / rawRate));
  printRow("peak memory growth", fmt::format("{:.1f} MiB", mib(fast.peakGrowth)));

  fmt::print("\nThe same with the sink stalled for {:.0f} s at its first event\n", stall.count());
  const OutputResult stalled = engine.run(throughRunner(outputBytes, stall));
  printRow("read by the runner during the stall",
           fmt::format("{:.1f} MiB", mib(stalled.bytesReadInStall)));
  printRow("memory growth at the end of the stall",
           fmt::format("{:.1f} MiB ({:.2f} bytes per byte read)", mib(stalled.growthInStall),
                       stalled.bytesReadInStall == 0
                           ? 0.0
                           : static_cast<double>(stalled.growthInStall) /
                                 static_cast<double>(stalled.bytesReadInStall)));
  printRow("peak memory growth", fmt::format("{:.1f} MiB", mib(stalled.peakGrowth)));
  printRow("total time, stall included", milliseconds(stalled.elapsed));

  constexpr int spawnRounds = 20;
  std::vector<Seconds> overheads;
  for (int round = 0; round < spawnRounds; ++round) {
    overheads.push_back(engine.run(spawnToRunning()) - Seconds(confirmDelay.toChrono()));
  }
  std::sort(overheads.begin(), overheads.end());
  fmt::print("\nSpawn to running beyond the {} ms confirm delay, {} runs of `sleep 60`\n",
             std::chrono::duration_cast<std::chrono::milliseconds>(confirmDelay.toChrono()).count(),
             spawnRounds);
  printRow("median", milliseconds(overheads[spawnRounds / 2]));
  printRow("fastest / slowest",
           fmt::format("{} / {}", milliseconds(overheads.front()), milliseconds(overheads.back())));

  const StartAllResult staged = engine.run(startAllStaged());
  fmt::print("\nSupervisor::startAll of {} `sleep 60` services in {} stages of {}\n",
             stageCount * stageSize, stageCount, stageSize);
  printRow("startAll", milliseconds(staged.start));
  printRow("beyond the stages' confirm delays",
           milliseconds(staged.start - stageCount * Seconds(confirmDelay.toChrono())));
  std::string spreads;
  for (const Seconds spread : staged.stageSpread) {
    spreads += (spreads.empty() ? "" : ", ") + milliseconds(spread);
  }
  printRow("first to last spawn within each stage", spreads);
  printRow("stop", milliseconds(staged.stop));
  return 0;
}

}  // namespace
}  // namespace pierwick

int main() { return pierwick::run(); }
