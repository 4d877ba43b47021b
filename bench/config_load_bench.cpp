// The cost of loading a configuration (read, parse, merge, decode, graph checks, canonical JSON,
// SHA-256) against the floor under it: libyaml's bare event parse of the same text. Each size
// runs both side by side, warm and repeated, so one run shows the ratio between them and how
// the time per service holds as the number of services grows: it should stay flat, or loading
// is worse than linear.
//
// Then a hostile file, 20,000 aliases of one 64 KiB scalar, beside a file of the same size
// without aliases: the ratio of their times, the issues, and the growth of peak resident memory
// during each.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bare_yaml_parse.h"
#include "core/config/config_loader.h"

namespace pierwick {
namespace {

std::string generatedConfig(int services) {
  std::string text = "version: 1\nname: Generated\nenv:\n  NODE_ENV: development\nservices:\n";
  for (int index = 0; index < services; ++index) {
    text += fmt::format(
        "  s{0}:\n    command: node server.js --port {1}\n    cwd: ./services/s{0}\n"
        "    env:\n      PORT: \"{1}\"\n      NAME: s{0}\n    ports: [{1}]\n"
        "    depends_on: [{2}]\n    health:\n      http: http://localhost:{1}/health\n"
        "      interval: 2s\n    restart: on-failure\n    stop:\n      signal: term\n"
        "      timeout: 5s\n",
        index, 20000 + index, index == 0 ? "" : fmt::format("s{}", index - 1));
  }
  return text;
}

// Twenty services of about fifteen lines: the size of a large real project file.
int servicesFor(int lines) { return lines / 15; }

std::filesystem::path writeFixture(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("pierwick-bench-{}-{}.yaml", getpid(), text.size());
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

// The seconds each service costs, averaged over the iterations: flat when the cost is linear.
void countPerService(benchmark::State& state, int services) {
  state.counters["per_service"] = benchmark::Counter(
      services, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void loadConfig(benchmark::State& state, int services) {
  const std::string text = generatedConfig(services);
  const auto path = writeFixture(text);
  // One load outside the timing: a large size fits few loads into the minimum time, and the
  // first would also count the kernel handing out the heap's first pages.
  if (const ConfigLoadResult warmUp = ConfigLoader::load(path, std::nullopt, ShellMode::login);
      !warmUp) {
    state.SkipWithError(warmUp.error().issues.front().description().c_str());
  }
  for (auto _ : state) {
    const ConfigLoadResult result = ConfigLoader::load(path, std::nullopt, ShellMode::login);
    benchmark::DoNotOptimize(result);
  }
  std::filesystem::remove(path);
  countPerService(state, services);
}

void bareYAMLEvents(benchmark::State& state, int services) {
  const std::string text = generatedConfig(services);
  for (auto _ : state) {
    bench::parseYAMLEventsBare(text);
  }
  countPerService(state, services);
}

// A hostile file: one 64 KiB scalar and `entries` env variables that are all aliases of it, or
// the same with a short plain value in place of each alias, for a file of the same size.
std::string longScalarConfig(int entries, bool aliases) {
  std::string text = "name: Aliases\nx-big: &big '" + std::string(64 * 1024, 'x') +
                     "'\nservices:\n  web:\n    command: run\n    env:\n";
  for (int index = 0; index < entries; ++index) {
    text += fmt::format("      K{:05}: {}\n", index, aliases ? "*big" : "text");
  }
  return text;
}

// Resident memory now, and a fresh start for the peak that getrusage reports.
double residentMiBAfterReset() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident * sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The aliases must end in one located issue, in about the time and memory of the plain file.
void loadLongScalar(benchmark::State& state, int entries, bool aliases) {
  const auto path = writeFixture(longScalarConfig(entries, aliases));
  const double baseline = residentMiBAfterReset();
  std::size_t issues = 0;
  for (auto _ : state) {
    const ConfigLoadResult result = ConfigLoader::load(path, std::nullopt, ShellMode::login);
    issues = result ? 0 : result.error().issues.size();
    benchmark::DoNotOptimize(result);
  }
  std::filesystem::remove(path);
  state.counters["issues"] = static_cast<double>(issues);
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - baseline;
}

// Three repetitions of at least two seconds each show how far a shared machine moves the
// figures.
void repeated(benchmark::internal::Benchmark* benchmark) {
  benchmark->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}

// Registered size by size, so each load sits next to the bare parse of the same text.
const bool registered = [] {
  for (const int services : {servicesFor(300), 1000, 3000, 10000, 20000}) {
    repeated(benchmark::RegisterBenchmark(fmt::format("LoadConfig/{}", services).c_str(),
                                          loadConfig, services));
    repeated(benchmark::RegisterBenchmark(fmt::format("BareYAMLEvents/{}", services).c_str(),
                                          bareYAMLEvents, services));
  }
  for (const bool aliases : {true, false}) {
    repeated(benchmark::RegisterBenchmark(
        fmt::format("LoadLongScalar/{}/20000", aliases ? "Aliases" : "PlainSameSize").c_str(),
        loadLongScalar, 20000, aliases));
  }
  return true;
}();

}  // namespace
}  // namespace pierwick
