// Stack detection's cost on a turbo-style monorepo whose node_modules holds 100,000 files and .git
// 10,000: the scan against the same tree without those folders (the scan must not notice them),
// against the plain system calls of exactly the files and folders it touched (recorded once), and
// the disk source against the memory source of the same tree. The trees live under $TMPDIR.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/detect/disk_file_source.h"
#include "core/detect/memory_file_source.h"
#include "core/detect/project_scan.h"
#include "core/detect/recording_file_source.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> monorepoFiles(bool withDependencies) {
  std::map<std::string, std::string> files = {
      {"package.json", R"({"private": true, "workspaces": ["apps/*", "packages/*"],
                           "devDependencies": {"turbo": "^2"}})"},
      {"package-lock.json", "{}"},
      {"turbo.json", "{}"},
      {"apps/web/package.json", R"({"scripts": {"dev": "next dev"},
                                    "dependencies": {"next": "14", "react": "18"}})"},
      {"apps/web/app/page.tsx", "export default function Page() { return null }\n"},
      {"apps/api/package.json", R"({"dependencies": {"express": "4"}})"},
      {"apps/api/src/index.js", "require('express')().listen(4000)\n"},
      {"packages/ui/package.json", R"({"dependencies": {"react": "18"}})"},
      {"packages/ui/button.tsx", "export const Button = () => null\n"},
  };
  if (withDependencies) {
    for (int index = 0; index < 100'000; ++index) {
      files[fmt::format("node_modules/pkg{}/lib/file{}.js", index / 50, index % 50)] = "x\n";
    }
    for (int index = 0; index < 10'000; ++index) {
      files[fmt::format(".git/objects/{:02x}/{:038x}", index % 256, index)] = "x";
    }
  }
  return files;
}

void write(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << text;
  }
}

// Both trees, written once for the whole run and removed at its end.
struct Trees {
  fs::path folder;
  fs::path full;
  fs::path bare;
  MemoryFileSource inMemory;

  Trees()
      : folder(fs::temp_directory_path() / fmt::format("detect-bench-{}", ::getpid())),
        full(folder / "full"),
        bare(folder / "bare"),
        inMemory(monorepoFiles(true)) {
    write(full, monorepoFiles(true));
    write(bare, monorepoFiles(false));
  }
  ~Trees() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const Trees& trees() {
  static const Trees made;
  return made;
}

void scanFolder(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    const DiskFileSource source(root);
    benchmark::DoNotOptimize(scanProject(source));
  }
}

void BM_ScanWithDependencies(benchmark::State& state) { scanFolder(state, trees().full); }
BENCHMARK(BM_ScanWithDependencies);

void BM_ScanWithoutDependencies(benchmark::State& state) { scanFolder(state, trees().bare); }
BENCHMARK(BM_ScanWithoutDependencies);

void BM_ScanInMemory(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanProject(trees().inMemory));
  }
}
BENCHMARK(BM_ScanInMemory);

// What the scan asked for, each call made again as the bare system call that answers it.
void replay(int root, const RecordingFileSource::Call& call) {
  using Operation = RecordingFileSource::Operation;
  const char* path = call.path.empty() ? "." : call.path.c_str();
  struct stat status {};
  switch (call.operation) {
    case Operation::exists:
      benchmark::DoNotOptimize(::fstatat(root, path, &status, 0));
      return;
    case Operation::isDirectory:
    case Operation::isSymbolicLink:
      benchmark::DoNotOptimize(::fstatat(root, path, &status, AT_SYMLINK_NOFOLLOW));
      return;
    case Operation::readText: {
      const int file = ::openat(root, path, O_RDONLY | O_CLOEXEC);
      if (file >= 0) {
        char buffer[65536];
        ::fstat(file, &status);
        while (::read(file, buffer, sizeof buffer) > 0) {
        }
        ::close(file);
      }
      return;
    }
    case Operation::list: {
      const int folder = ::openat(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        DIR* stream = ::fdopendir(folder);
        while (const dirent* entry = ::readdir(stream)) {
          benchmark::DoNotOptimize(entry);
        }
        ::closedir(stream);
      }
      return;
    }
  }
}

void BM_PlainSystemCalls(benchmark::State& state) {
  const DiskFileSource source(trees().full);
  const RecordingFileSource recording(source);
  scanProject(recording);
  const std::vector<RecordingFileSource::Call> calls = recording.calls();
  state.counters["calls"] = static_cast<double>(calls.size());
  for (auto _ : state) {
    const int root = ::open(trees().full.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const RecordingFileSource::Call& call : calls) {
      replay(root, call);
    }
    ::close(root);
  }
}
BENCHMARK(BM_PlainSystemCalls);

}  // namespace
}  // namespace pierwick
