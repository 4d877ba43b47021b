// Sandbox benchmarks: the app-output filter on a chatty log (lines that report nothing should
// cost little more than finding their ends). The cost of a sandboxed start is
// sandbox_start_bench.cpp's.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/sandbox/sandbox_denial.h"

namespace pierwick {
namespace {

// About 100 MB of the output a busy web service prints; one line in `reportEvery` is a refusal.
std::string chattyLog(std::size_t reportEvery) {
  const std::vector<std::string> lines = {
      "2026-12-17T08:00:00.123Z INFO  http: GET /api/items?page=2 200 12.3ms user=anonymous",
      "[webpack] compiled successfully in 1432 ms (assets: 12, modules: 2301)",
      "    at Object.<anonymous> (/home/ann/Pierwick/notes/node_modules/x/index.js:12:7)",
      "DEBUG sqlalchemy.engine SELECT items.id, items.name FROM items WHERE items.id = ?",
  };
  std::string log;
  log.reserve(100 * 1024 * 1024 + 200);
  std::size_t index = 0;
  while (log.size() < 100 * 1024 * 1024) {
    if (reportEvery != 0 && index % reportEvery == 0) {
      log += "Error: EACCES: permission denied, open '/home/ann/.ssh/id_rsa'";
    } else {
      log += lines[index % lines.size()];
    }
    log += '\n';
    ++index;
  }
  return log;
}

template <class PerLine>
void forEachLine(const std::string& log, PerLine perLine) {
  const char* position = log.data();
  const char* end = log.data() + log.size();
  while (position < end) {
    const char* newline = static_cast<const char*>(
        std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
    if (newline == nullptr) {
      newline = end;
    }
    perLine(std::string_view(position, static_cast<std::size_t>(newline - position)));
    position = newline + 1;
  }
}

void splittingLinesOnly(benchmark::State& state) {
  const std::string log = chattyLog(0);
  for (auto _ : state) {
    std::size_t count = 0;
    forEachLine(log, [&](std::string_view line) { count += line.size(); });
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(splittingLinesOnly)->Unit(benchmark::kMillisecond);

void appOutputFilter(benchmark::State& state) {
  const std::string log = chattyLog(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t found = 0;
    forEachLine(log, [&](std::string_view line) {
      found += SandboxDenialParser::parseAppReported(line).has_value();
    });
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
// 0: nothing to report; 10000: one refusal in ten thousand lines.
BENCHMARK(appOutputFilter)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pierwick
