// Benchmarks of the environment check, each against a peer measured in the same run:
// - the tool probe of six tools through a login shell against `bash -l -c` of the same script
//   started and drained bare: what the probe adds to the shell it waits for;
// - the checker's plan of a 30-folder monorepo (the reuse path: no shell) against reading the
//   same requirement files in a bare loop;
// - the names of a 256 KiB env file against counting its lines with memchr.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/this_coro.hpp>

#include "bench/engine_pool.h"
#include "core/environment/dotenv_keys.h"
#include "core/environment/environment_checker.h"
#include "core/process/process_launcher.h"

namespace pierwick {
namespace {

using bench::completeOnEnginePool;

const std::vector<EnvTool> sixTools(allEnvTools.begin(), allEnvTools.end());

void write(const std::filesystem::path& file, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (executable) {
    ::chmod(file.c_str(), 0755);
  }
}

// A folder that lives as long as the program: a home with six fake tools on its login PATH, and
// a monorepo of 30 folders, each with its own requirement files under a root that has more.
class Fixture {
public:
  Fixture() {
    char pattern[] = "/tmp/pierwick-environment-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    for (const EnvTool tool : allEnvTools) {
      write(home() / "bin" / std::string(binary(tool)), "#!/bin/sh\necho 1.2.3\n", true);
    }
    write(home() / ".bash_profile",
          "export PATH=\"" + (home() / "bin").string() + ":/usr/bin:/bin\"\n");
    write(project() / ".nvmrc", "20\n");
    write(project() / ".tool-versions", "nodejs 20.11.1\npython 3.12.1\nruby 3.3.0\n");
    write(project() / ".env.example", "A=1\nB=2\n");
    write(project() / ".env", "A=1\n");
    for (int index = 0; index < 30; ++index) {
      const std::string folder = "packages/p" + std::to_string(index);
      write(
          project() / folder / "package.json",
          R"({"name":"p","engines":{"node":">=18 <21","pnpm":"^8"},"packageManager":"pnpm@8.6.0"})");
      write(project() / folder / "pyproject.toml", "[project]\nrequires-python = \">=3.9,<4\"\n");
      folders_.push_back(folder);
    }
  }
  ~Fixture() { std::filesystem::remove_all(root_); }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path project() const { return root_ / "project"; }
  const std::vector<std::string>& folders() const { return folders_; }
  EnvironmentMap environment() const {
    return {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/bash"}};
  }

private:
  std::filesystem::path root_;
  std::vector<std::string> folders_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_ToolProbeSixTools(benchmark::State& state) {
  const ToolProbe probe;
  for (auto _ : state) {
    const ToolProbeOutcome outcome =
        completeOnEnginePool(probe.run(sixTools, fixture().project().string(), ShellMode::login,
                                       fixture().environment(), std::nullopt));
    if (!std::holds_alternative<ProbeFinished>(outcome)) {
      throw std::runtime_error("the probe did not finish");
    }
  }
}

asio::awaitable<std::size_t> runBare(std::vector<std::string> argv, std::string folder,
                                     Environment environment) {
  const auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<SpawnedProcess> process =
      ProcessLauncher::launch(executor, argv, folder, environment);
  std::string output;
  const std::optional<ExitStatus> status =
      co_await process->waitForExit([&output](std::string_view chunk) { output.append(chunk); });
  if (!status) {
    throw std::runtime_error("the shell did not exit");
  }
  co_return output.size();
}

// The peer: the same shell and script, started and drained with nothing around them.
void BM_BashLoginSameScript(benchmark::State& state) {
  const std::vector<std::string> argv{"/bin/bash", "-l", "-c", ToolProbeScript::script(sixTools)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        completeOnEnginePool(runBare(argv, fixture().project().string(), fixture().environment())));
  }
}

EnvironmentInputs monorepoInputs() {
  EnvironmentInputs inputs;
  inputs.projectPath = fixture().project().string();
  inputs.baseEnvironment = fixture().environment();
  inputs.targets.push_back(ProbeTarget{".", ShellMode::login, {}, {}});
  for (const std::string& folder : fixture().folders()) {
    inputs.targets.push_back(ProbeTarget{folder, ShellMode::login, {{"PORT", "3000"}}, {folder}});
  }
  inputs.envFiles.push_back(EnvFileTarget{".env", {}});
  return inputs;
}

void BM_CheckerPlanMonorepo(benchmark::State& state) {
  const EnvironmentChecker checker{ToolProbe{}, InstalledVersions{fixture().home().string(), {}},
                                   [] { return Date(); }};
  const EnvironmentInputs inputs = monorepoInputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(checker.plan(inputs).inputsHash);
  }
}

std::size_t readWhole(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  return text.size();
}

// The peer: the same files found the same way (each name from the folder up to the root) and
// read whole, with nothing parsed or hashed.
void BM_ReadSameFilesBareLoop(benchmark::State& state) {
  const EnvironmentInputs inputs = monorepoInputs();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const ProbeTarget& target : inputs.targets) {
      for (const std::string_view name : RequirementScanner::fileNames()) {
        for (const std::string& folder : RequirementScanner::searchFolders(target.folder)) {
          const std::filesystem::path file = fixture().project() / folder / name;
          struct stat status {};
          if (::stat(file.c_str(), &status) == 0) {
            bytes += readWhole(file);
            break;
          }
        }
      }
    }
    bytes +=
        readWhole(fixture().project() / ".env") + readWhole(fixture().project() / ".env.example");
    benchmark::DoNotOptimize(bytes);
  }
}

const std::string& envFile256KiB() {
  static const std::string data = [] {
    std::string text;
    for (int index = 0; text.size() < 262144 - 64; ++index) {
      text += "export KEY_" + std::to_string(index % 5000) + "=\"value with spaces " +
              std::to_string(index) + "\" # note\n";
    }
    return text;
  }();
  return data;
}

void BM_DotenvKeys256KiB(benchmark::State& state) {
  const std::string& data = envFile256KiB();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DotenvKeys::keys(data).size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_MemchrLineCount256KiB(benchmark::State& state) {
  const std::string& data = envFile256KiB();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = data.data();
    const char* end = data.data() + data.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++lines;
      ++at;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_ToolProbeSixTools)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BashLoginSameScript)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerPlanMonorepo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSameFilesBareLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DotenvKeys256KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemchrLineCount256KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pierwick
