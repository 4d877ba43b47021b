// The two stages of a sandboxed start.
#include "spawn-helper/sandbox/view_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "spawn-helper/sandbox/exec_arguments.h"
#include "spawn-helper/sandbox/profile_rules.h"
#include "spawn-helper/sandbox/sandbox_enforcement.h"
#include "spawn-helper/sandbox/sandbox_view.h"
#include "spawn-helper/sandbox/stage_handover.h"

namespace pierwick::sandbox {

namespace {

constexpr int sandboxFailed = 126;
constexpr int execFailed = 127;

int failed(const std::string& problem) {
  std::fprintf(stderr, "pierwick-spawn: sandbox: %s\n", problem.c_str());
  return sandboxFailed;
}

int failedWithErrno(const std::string& what) { return failed(what + ": " + std::strerror(errno)); }

// Ends as the child ended: with its exit code, or by its signal.
int endLike(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  const int signal = WTERMSIG(status);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

}  // namespace

int runInView(std::string_view profile, const std::vector<std::string>& environment,
              char** program) {
  ProfileRules rules;
  try {
    rules = ProfileRules::parse(profile);
  } catch (const std::runtime_error& error) {
    return failed(std::string("the profile could not be read: ") + error.what());
  }
  if (profile.find('\0') != std::string_view::npos) {
    return failed("the profile could not be read: it holds a NUL byte");
  }
  const SandboxView view = SandboxView::plan(rules, getuid());

  StageHandover handover;
  struct stat working {};
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr || stat(".", &working) != 0) {
    return failedWithErrno("the working folder cannot be found");
  }
  handover.workingFolder = folder;
  handover.workingDevice = working.st_dev;
  handover.workingInode = working.st_ino;
  handover.profile = profile;
  handover.wholeFolders = view.wholeFolders();
  handover.environment = environment;
  const int handoverFd = handover.writeToMemoryFile();
  if (handoverFd < 0) {
    return failedWithErrno("could not hand the sandbox over");
  }
  // The second stage is this very executable, reached through a descriptor: where it lies may be
  // hidden in the view.
  const int selfFd = open("/proc/self/exe", O_RDONLY);
  int started[2];
  if (selfFd < 0 || pipe2(started, O_CLOEXEC) != 0) {
    return failedWithErrno("could not prepare the second stage");
  }

  std::vector<std::string> arguments = {bubblewrapProgram};
  const std::vector<std::string> options = view.bubblewrapOptions();
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(),
                   {"--", "/proc/self/fd/" + std::to_string(selfFd), insideViewOption,
                    std::to_string(handoverFd), std::to_string(started[1]), "--"});
  for (char** argument = program; *argument != nullptr; ++argument) {
    arguments.emplace_back(*argument);
  }
  std::vector<char*> argv = nullTerminated(arguments);

  const pid_t child = fork();
  if (child < 0) {
    return failedWithErrno("could not start bubblewrap");
  }
  if (child == 0) {
    fcntl(started[1], F_SETFD, 0);
    // bubblewrap runs with no environment at all: its loader must find nothing to honour.
    char* none[] = {nullptr};
    execve(bubblewrapProgram, argv.data(), none);
    _exit(failedWithErrno(std::string("could not start ") + bubblewrapProgram));
  }
  close(started[1]);
  close(handoverFd);
  close(selfFd);
  char signal = 0;
  ssize_t count = 0;
  do {
    count = read(started[0], &signal, 1);
  } while (count < 0 && errno == EINTR);
  close(started[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (count != 1) {
    // bubblewrap said why on stderr; the program never ran.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == sandboxFailed)) {
      failed("bubblewrap could not build the sandbox");
    }
    return sandboxFailed;
  }
  return endLike(status);
}

int enterProgram(int handoverFd, int startedFd, char** program) {
  const std::optional<StageHandover> handover = StageHandover::read(handoverFd);
  close(handoverFd);
  const char signal = 1;
  if (write(startedFd, &signal, 1) != 1) {
    return failedWithErrno("the first stage is gone");
  }
  close(startedFd);
  if (!handover) {
    return failed("the handover could not be read");
  }
  // The folder by its path, as the view shows it: the one the helper was started in, unless the
  // view hides it.
  struct stat working {};
  if (chdir(handover->workingFolder.c_str()) != 0 || stat(".", &working) != 0 ||
      working.st_dev != handover->workingDevice || working.st_ino != handover->workingInode) {
    return failed("the working folder " + handover->workingFolder + " is hidden in the sandbox");
  }
  ProfileRules rules;
  try {
    rules = ProfileRules::parse(handover->profile);
  } catch (const std::runtime_error& error) {
    return failed(std::string("the profile could not be read: ") + error.what());
  }
  const std::string problem = confineInsideView(rules, handover->wholeFolders);
  if (!problem.empty()) {
    return failed(problem);
  }
  for (const int relayed : relayedSignals) {
    std::signal(relayed, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Whatever reached the helper stays out of the program.
  close_range(3, ~0U, 0);
  std::vector<std::string> environment = handover->environment;
  std::vector<char*> envp = nullTerminated(environment);
  execve(program[0], program, envp.data());
  std::fprintf(stderr, "pierwick-spawn: %s: %s\n", program[0], std::strerror(errno));
  return execFailed;
}

}  // namespace pierwick::sandbox
