// The cost of a sandbox at a program's start: /bin/true started through the spawn helper with a
// sandbox, against the same helper without one, in one run, for an app with 1 and with 100
// folder grants. Hand-timed: each case alternates with its peers (a direct start of /bin/true,
// the one exec every figure is also given in, and bubblewrap building the same view around
// /bin/true) and reports medians of wall and of processor time, the latter being what a machine
// busy with other work distorts least. The added cost is split into bubblewrap's own and the rest
// (planning the view, the second stage's exec, Landlock). The build's helper is measured unless
// another one is named on the command line: a sanitized build's helper starts slowly, so figures
// worth comparing come from a static, unsanitized one.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/sandbox/sandbox_profile.h"
#include "spawn-helper/sandbox/profile_rules.h"
#include "spawn-helper/sandbox/sandbox_enforcement.h"
#include "spawn-helper/sandbox/sandbox_view.h"

namespace pierwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 60;
std::string helper = PIERWICK_SPAWN_PROGRAM;

// One start: its wall time, and the processor time of the process and all it waited for, which a
// machine shared with other work inflates far less.
struct Sample {
  double wallMilliseconds = 0;
  double processorMilliseconds = 0;
  bool succeeded = false;
};

double millisecondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

Sample runProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  char* environment[] = {nullptr};
  Sample sample;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) {
    return sample;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  sample.wallMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  sample.processorMilliseconds = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
  sample.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sample;
}

double millisecondsOf(const std::function<void()>& step) {
  const Clock::time_point start = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The wall and processor times of many starts, as medians.
struct Samples {
  std::vector<double> wall;
  std::vector<double> processor;

  void add(const Sample& sample) {
    if (!sample.succeeded) {
      std::fputs("a start failed\n", stderr);
      std::exit(1);
    }
    wall.push_back(sample.wallMilliseconds);
    processor.push_back(sample.processorMilliseconds);
  }
  double wallMedian() const { return median(wall); }
  double processorMedian() const { return median(processor); }
};

// An app under a scratch folder with `grants` granted folders in its home folder.
struct App {
  std::string root;
  std::string profile;
  std::string folder;

  explicit App(int grants) {
    root = std::string(PIERWICK_SANDBOX_SCRATCH) + "/start-bench-" + std::to_string(getpid());
    folder = root + "/home/Pierwick/app";
    std::filesystem::create_directories(folder);
    std::vector<FolderGrant> granted;
    for (int index = 0; index < grants; ++index) {
      const std::string path = root + "/home/granted/" + std::to_string(index);
      std::filesystem::create_directories(path);
      granted.push_back(FolderGrant{path, FolderGrant::Access::readWrite, Date{}});
    }
    const SandboxPolicy policy =
        SandboxPolicy::make(AppID::random(), SandboxPolicy::Phase::run, folder, root + "/state",
                            granted, root + "/home", root + "/sockets");
    profile = root + "/profile.sb";
    std::ofstream(profile) << SandboxProfile::render(policy);
  }
  ~App() { std::filesystem::remove_all(root); }
};

void measure(int grants) {
  const App app(grants);
  std::ifstream file(app.profile);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const sandbox::ProfileRules rules = sandbox::ProfileRules::parse(text);
  std::vector<std::string> bubblewrap = {sandbox::bubblewrapProgram};
  const std::vector<std::string> options =
      sandbox::SandboxView::plan(rules, getuid()).bubblewrapOptions();
  bubblewrap.insert(bubblewrap.end(), options.begin(), options.end());
  bubblewrap.insert(bubblewrap.end(), {"--", "/bin/true"});

  Samples direct, plain, sandboxed, view;
  std::vector<double> planning;
  for (int round = 0; round < rounds; ++round) {
    direct.add(runProgram({"/bin/true"}));
    plain.add(runProgram({helper, "--no-tty", "--", "/bin/true"}));
    sandboxed.add(runProgram({helper, "--sandbox", app.profile, "--no-tty", "--", "/bin/true"}));
    planning.push_back(millisecondsOf([&] {
      sandbox::SandboxView::plan(sandbox::ProfileRules::parse(text), getuid()).bubblewrapOptions();
    }));
    view.add(runProgram(bubblewrap));
  }
  const auto report = [&](const char* measure, double (Samples::*of)() const) {
    const double exec = (direct.*of)();
    const double added = (sandboxed.*of)() - (plain.*of)();
    const double bubblewrapCost = (view.*of)() - exec;
    std::printf(
        "  %-9s /bin/true %6.2f ms  helper %6.2f ms  sandboxed %6.2f ms  added %6.2f ms "
        "(%4.1f starts of /bin/true): bubblewrap %6.2f ms, the rest %6.2f ms\n",
        measure, exec, (plain.*of)(), (sandboxed.*of)(), added, added / exec, bubblewrapCost,
        added - bubblewrapCost);
  };
  std::printf("%4d grant%s (%zu bubblewrap arguments, view planned in %.2f ms)\n", grants,
              grants == 1 ? "" : "s", options.size(), median(planning));
  report("wall", &Samples::wallMedian);
  report("processor", &Samples::processorMedian);
}

}  // namespace
}  // namespace pierwick

int main(int argc, char** argv) {
  if (argc > 1) {
    pierwick::helper = argv[1];
  }
  // The helpers inherit this working folder, and one in a place the sandbox hides (a build
  // under /tmp) is refused.
  if (chdir("/") != 0) {
    std::perror("chdir /");
    return 1;
  }
  std::printf("sandboxed start of /bin/true through %s, medians of %d rounds\n",
              pierwick::helper.c_str(), pierwick::rounds);
  for (const int grants : {1, 100}) {
    pierwick::measure(grants);
  }
}
