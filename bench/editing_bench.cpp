// Configuration editing against the floors under it, each beside its anchor in one run:
// - YAMLSourceMap.build of about 1 MB against libyaml's bare event parse of the same text
//   (the goal: at most 6 times);
// - ConfigWriter.write of 10 and of 50 edits on a 500-line commented file, beside one source-map
//   build of that text: a write costs one build per queued edit plus the first build and the
//   read-back, so 10 edits should stay within about 15 builds, and 50 within 6 times 10;
// - LineDiff of 10,000 lines with 10 changes, and of two unrelated 100,000-line texts, against
//   the diff program on the same files (goal: no slower).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bare_yaml_parse.h"
#include "core/editing/config_writer.h"
#include "core/editing/line_diff.h"
#include "core/editing/yaml_source_map.h"

namespace pierwick {
namespace {

// A commented project file of `services` services, about 12 lines each.
std::string commentedConfig(int services) {
  std::string text =
      "# Generated for the editing benchmark.\nversion: 1\nname: Bench\n\nservices:\n";
  for (int i = 0; i < services; ++i) {
    text += fmt::format(
        "  # service {0}: its own comment\n  s{0}:\n    command: node server.js --port {1}  # dev\n"
        "    cwd: ./services/s{0}\n    port: {1}\n    env:\n      PORT: \"{1}\"\n"
        "      NAME: 's{0}'\n    depends_on: [s{2}]\n    restart: on-failure\n\n",
        i, 20000 + i, i == 0 ? 0 : i - 1);
  }
  return text;
}

void bareYAMLEvents(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    bench::parseYAMLEventsBare(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void sourceMapBuild(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto map = YAMLSourceMap::build(text);
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// `count` edits spread over the file: ports changed, a service renamed, one removed, one added.
std::vector<ConfigEdit> spreadEdits(int count, int services) {
  std::vector<ConfigEdit> edits;
  for (int i = 0; i < count; ++i) {
    const std::string service = fmt::format("s{}", (i * 7) % services);
    switch (i % 4) {
      case 0:
        edits.emplace_back(SetEdit{{"services", service, "port"}, YAMLValue::integer(30000 + i)});
        break;
      case 1:
        edits.emplace_back(SetEdit{{"services", service, "env", "EXTRA"}, YAMLValue::string("x")});
        break;
      case 2:
        edits.emplace_back(RemoveEdit{{"services", service, "restart"}});
        break;
      default:
        edits.emplace_back(
            SetEdit{{"services", service, "command"}, YAMLValue::string("npm start")});
        break;
    }
  }
  return edits;
}

void writeEdits(benchmark::State& state, const std::string& text, int count, int services) {
  const std::vector<ConfigEdit> edits = spreadEdits(count, services);
  bool patched = true;
  for (auto _ : state) {
    auto resultOutcome = ConfigWriter::write(edits, text, {});
    const ConfigWriteResult* result = std::get_if<ConfigWriteResult>(&resultOutcome);
    patched = result && std::holds_alternative<ConfigWriteResult::Patched>(result->strategy);
    benchmark::DoNotOptimize(result);
  }
  if (!patched) {
    state.SkipWithError("the edits were not patched");
  }
}

std::string numberedLines(int count, std::string_view word) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format("{} line {} of the text\n", word, i);
  }
  return text;
}

std::string withTenChanges(std::string text, int lines) {
  for (int change = 1; change <= 10; ++change) {
    const std::string old = fmt::format("same line {} of", change * lines / 11);
    text.replace(text.find(old), old.size(), fmt::format("CHANGED line {} of", change));
  }
  return text;
}

void lineDiff(benchmark::State& state, const std::string& oldText, const std::string& newText) {
  for (auto _ : state) {
    LineDiff diff = LineDiff::compute(oldText, newText);
    benchmark::DoNotOptimize(diff);
  }
}

std::filesystem::path writeFixture(const std::string& name, const std::string& text) {
  const auto path =
      std::filesystem::temp_directory_path() / fmt::format("pierwick-bench-{}-{}", getpid(), name);
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

// The diff program on the same texts, written to files once; its start is part of its cost.
void diffProgram(benchmark::State& state, const std::string& oldText, const std::string& newText,
                 const std::string& name) {
  const auto oldPath = writeFixture(name + "-old", oldText);
  const auto newPath = writeFixture(name + "-new", newText);
  const std::string command =
      fmt::format("diff '{}' '{}' > /dev/null", oldPath.string(), newPath.string());
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
  std::filesystem::remove(oldPath);
  std::filesystem::remove(newPath);
}

void repeated(benchmark::internal::Benchmark* benchmark) {
  benchmark->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}

const bool registered = [] {
  static const std::string megabyte = commentedConfig(3300);
  repeated(benchmark::RegisterBenchmark("SourceMapBuild/1MB", sourceMapBuild, megabyte));
  repeated(benchmark::RegisterBenchmark("BareYAMLEvents/1MB", bareYAMLEvents, megabyte));

  static const std::string fiveHundredLines = commentedConfig(42);
  repeated(
      benchmark::RegisterBenchmark("SourceMapBuild/500Lines", sourceMapBuild, fiveHundredLines));
  for (const int count : {10, 50}) {
    repeated(benchmark::RegisterBenchmark(fmt::format("WriteEdits/500Lines/{}", count).c_str(),
                                          writeEdits, fiveHundredLines, count, 42));
  }

  static const std::string tenThousand = numberedLines(10000, "same");
  static const std::string tenChanged = withTenChanges(tenThousand, 10000);
  repeated(benchmark::RegisterBenchmark("LineDiff/10000Lines/10Changes", lineDiff, tenThousand,
                                        tenChanged));
  repeated(benchmark::RegisterBenchmark("DiffProgram/10000Lines/10Changes", diffProgram,
                                        tenThousand, tenChanged, std::string("ten")));
  static const std::string oldUnrelated = numberedLines(100000, "old");
  static const std::string newUnrelated = numberedLines(100000, "new");
  repeated(benchmark::RegisterBenchmark("LineDiff/100000Lines/Unrelated", lineDiff, oldUnrelated,
                                        newUnrelated));
  repeated(benchmark::RegisterBenchmark("DiffProgram/100000Lines/Unrelated", diffProgram,
                                        oldUnrelated, newUnrelated, std::string("unrelated")));
  return true;
}();

}  // namespace
}  // namespace pierwick
