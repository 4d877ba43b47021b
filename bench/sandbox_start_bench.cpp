// The cost of a sandbox at a program's start: /bin/true started through the spawn helper with a
// sandbox, against the same helper without one, in one run, for an app with 1 and with 100
// folder grants. Hand-timed: each case alternates with its peer and reports the median, and the
// sandboxed start is split into its steps (planning the view, bubblewrap building it, the second
// stage's Landlock and exec) by timing each step on its own. The build's helper is measured
// unless another one is named on the command line: a sanitized build's helper starts slowly, so
// figures worth comparing come from a static, unsanitized one.
#include <spawn.h>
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

bool runProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  char* environment[] = {nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environment) != 0) {
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

  std::vector<double> plain, sandboxed, planning, view;
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(millisecondsOf([] { runProgram({helper, "--no-tty", "--", "/bin/true"}); }));
    sandboxed.push_back(millisecondsOf([&] {
      if (!runProgram({helper, "--sandbox", app.profile, "--no-tty", "--", "/bin/true"})) {
        std::fputs("the sandboxed start failed\n", stderr);
        std::exit(1);
      }
    }));
    planning.push_back(millisecondsOf([&] {
      sandbox::SandboxView::plan(sandbox::ProfileRules::parse(text), getuid()).bubblewrapOptions();
    }));
    view.push_back(millisecondsOf([&] { runProgram(bubblewrap); }));
  }
  const double added = median(sandboxed) - median(plain);
  std::printf("%4d grant%s  unsandboxed %6.2f ms  sandboxed %6.2f ms  added %6.2f ms\n", grants,
              grants == 1 ? " " : "s", median(plain), median(sandboxed), added);
  std::printf(
      "            steps: profile read and view planned %5.2f ms, bubblewrap's view and "
      "/bin/true %5.2f ms (%zu bubblewrap arguments), second stage (Landlock, exec) %5.2f ms\n",
      median(planning), median(view) - median(plain), options.size(),
      added - median(planning) - (median(view) - median(plain)));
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
