// Benchmarks of the log path: the ANSI parser's throughput on the kinds of output services
// write, beside splitting the same chunks into one owned string per line with memchr (its anchor),
// beside the rate at which a pseudo-terminal delivers bytes at all (`cat` of a large file
// through a pty, the physical limit of a service's output), and the log ring's appends and its
// memory per retained line beside its own accounting (text bytes + 64).
#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/logs/ansi_parser.h"
#include "core/logs/log_buffer.h"

extern char** environ;

namespace pierwick {
namespace {

constexpr std::size_t streamBytes = 8 * 1024 * 1024;

std::string repeatUpTo(const std::string& unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) {
    text += unit;
  }
  return text;
}

std::string plainASCII() {
  return repeatUpTo("2026-12-17T08:00:00Z INFO GET /api/projects 200 in 12ms (cache hit)\n",
                    streamBytes);
}

std::string colourDense() {
  return repeatUpTo(
      "\x1b[1;32m✓\x1b[0m \x1b[38;5;245mtest\x1b[0m \x1b[36mparses\x1b[39m "
      "\x1b[38;2;255;128;0mcolour\x1b[0m \x1b[2m(3ms)\x1b[22m\r\n",
      streamBytes);
}

std::string utf8Text() {
  return repeatUpTo("Größe überprüft — 数据已加载 — Ошибок нет — 😀 done\n", streamBytes);
}

std::string longLines() { return repeatUpTo(std::string(16 * 1024, 'x') + "\n", streamBytes); }

void parse(benchmark::State& state, const std::string& stream) {
  constexpr std::size_t chunk = 64 * 1024;  // what one read of a pty or pipe gives
  // As a run's log does: one batch of lines, reused for every chunk.
  ParsedLines parsed;
  for (auto _ : state) {
    ANSIParser parser;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      parsed.clear();
      parser.feed(std::string_view(stream).substr(at, chunk), parsed);
      lines += parsed.size();
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// The anchor: the same chunks cut at line feeds into one owned string per line, a line cut by the
// end of a chunk carried over, and nothing else.
void splitWithMemchr(benchmark::State& state, const std::string& stream) {
  constexpr std::size_t chunk = 64 * 1024;
  for (auto _ : state) {
    std::string pending;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::string_view bytes = std::string_view(stream).substr(at, chunk);
      std::vector<std::string> completed;
      std::size_t start = 0;
      while (const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        pending.append(bytes.substr(start, end - start));
        completed.push_back(std::move(pending));
        pending.clear();
        start = end + 1;
      }
      pending.append(bytes.substr(start));
      lines += completed.size();
      benchmark::DoNotOptimize(completed.data());
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_ParsePlainASCII(benchmark::State& state) {
  static const std::string stream = plainASCII();
  parse(state, stream);
}
BENCHMARK(BM_ParsePlainASCII)->Unit(benchmark::kMillisecond);

void BM_SplitPlainASCIIWithMemchr(benchmark::State& state) {
  static const std::string stream = plainASCII();
  splitWithMemchr(state, stream);
}
BENCHMARK(BM_SplitPlainASCIIWithMemchr)->Unit(benchmark::kMillisecond);

void BM_ParseColourDense(benchmark::State& state) {
  static const std::string stream = colourDense();
  parse(state, stream);
}
BENCHMARK(BM_ParseColourDense)->Unit(benchmark::kMillisecond);

void BM_SplitColourDenseWithMemchr(benchmark::State& state) {
  static const std::string stream = colourDense();
  splitWithMemchr(state, stream);
}
BENCHMARK(BM_SplitColourDenseWithMemchr)->Unit(benchmark::kMillisecond);

void BM_ParseUTF8(benchmark::State& state) {
  static const std::string stream = utf8Text();
  parse(state, stream);
}
BENCHMARK(BM_ParseUTF8)->Unit(benchmark::kMillisecond);

void BM_Parse16KiBLines(benchmark::State& state) {
  static const std::string stream = longLines();
  parse(state, stream);
}
BENCHMARK(BM_Parse16KiBLines)->Unit(benchmark::kMillisecond);

// The physical limit: how fast `cat` of a large file reaches a reader through a pty.
void BM_PtyDeliveryOfCat(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pierwick-pty-bench-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    const std::string text = plainASCII();
    for (int copy = 0; copy < 8; ++copy) {
      out << text;
    }
  }
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  std::int64_t delivered = 0;
  for (auto _ : state) {
    int controller = -1;
    int terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("openpty failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, controller);
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    ::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(terminal);
    static char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(controller, buffer, sizeof buffer);
      if (got > 0) {
        delivered += got;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed the terminal
      }
    }
    ::close(controller);
    ::waitpid(child, nullptr, 0);
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(delivered);
  state.counters["fileBytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PtyDeliveryOfCat)->Unit(benchmark::kMillisecond)->UseRealTime();

// `count` lines of `textBytes` characters, in one colour or changing colour at every character.
ParsedLines parsedLines(std::size_t count, std::size_t textBytes, bool colourDense) {
  std::string line;
  for (std::size_t index = 0; index < textBytes; ++index) {
    if (colourDense) {
      line += index % 2 == 0 ? "\x1b[31m" : "\x1b[32m";
    }
    line += 'y';
  }
  line += '\n';
  ANSIParser parser;
  ParsedLines lines;
  parser.feed(repeatUpTo(line, count * line.size()), lines);
  return lines;
}

void BM_LogBufferAppend(benchmark::State& state) {
  const auto textBytes = static_cast<std::size_t>(state.range(0));
  const ParsedLines batch = parsedLines(64, textBytes, false);
  LogBuffer buffer;
  const RunID run = RunID::random();
  const Date now = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.append(batch, run, StyledLine::Kind::output, now));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_LogBufferAppend)->Arg(80)->Arg(1024);

// Heap bytes a full buffer holds per retained line, against what the byte cap counts for it, for
// plain lines and for lines changing colour at every character.
void BM_LogBufferMemoryPerLine(benchmark::State& state) {
  const auto textBytes = static_cast<std::size_t>(state.range(0));
  const bool colourDense = state.range(1) != 0;
  const RunID run = RunID::random();
  const Date now = std::chrono::system_clock::now();
  double perLine = 0;
  double accountedPerLine = 0;
  for (auto _ : state) {
    const std::size_t before = ::mallinfo2().uordblks;
    auto buffer = std::make_unique<LogBuffer>();
    for (int batch = 0; batch < 100; ++batch) {
      const ParsedLines lines = parsedLines(64, textBytes, colourDense);
      accountedPerLine =
          static_cast<double>(LogBuffer::lineCost(lines.text(0).size(), lines.runs(0).size()));
      buffer->append(lines, run, StyledLine::Kind::output, now);
    }
    const std::size_t after = ::mallinfo2().uordblks;
    perLine = static_cast<double>(after - before) / static_cast<double>(buffer->count());
  }
  state.counters["heapBytesPerLine"] = perLine;
  state.counters["accountedPerLine"] = accountedPerLine;
}
BENCHMARK(BM_LogBufferMemoryPerLine)
    ->Args({80, 0})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({16384, 1})
    ->Iterations(3);

}  // namespace
}  // namespace pierwick
