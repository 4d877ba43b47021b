// The sandbox self-check and its per-state-folder answer.
#include "core/sandbox/sandbox_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/base/uuid.h"
#include "core/platform/user_account.h"
#include "core/process/sandbox_spec.h"
#include "core/process/spawn_helper.h"
#include "core/sandbox/sandbox_environment.h"
#include "core/sandbox/sandbox_profile.h"
#include "core/state/atomic_write.h"
#include "core/state/canonical_path.h"

namespace pierwick {

namespace {

std::mutex cacheMutex;
std::map<std::string, bool>& answers() {
  static auto* cache = new std::map<std::string, bool>();  // lives as long as the process
  return *cache;
}

std::string cacheKey(const std::string& stateDirectory) { return standardisedPath(stateDirectory); }

// The kernel's words for a refused file: Landlock says EACCES, the profile language EPERM.
bool isPlatformDenial(const std::string& output) {
  return output.find("Permission denied") != std::string::npos ||
         output.find("Operation not permitted") != std::string::npos;
}

}  // namespace

SandboxSupport::RunOutput SandboxSupport::runCapturing(const std::vector<std::string>& arguments) {
  int ends[2];
  if (arguments.empty() || pipe2(ends, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* environment[] = {nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    return {};
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string output;
  bool ended = false;
  bool endOfOutput = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!endOfOutput) {
      pollfd readable{ends[0], POLLIN, 0};
      if (poll(&readable, 1, 5) > 0) {
        char chunk[4096];
        const ssize_t count = read(ends[0], chunk, sizeof chunk);
        if (count > 0) {
          output.append(chunk, static_cast<std::size_t>(count));
          continue;
        }
        endOfOutput = count == 0 || errno != EINTR;
      }
    } else {
      poll(nullptr, 0, 5);
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
    }
    if (ended && endOfOutput) {
      break;
    }
  }
  close(ends[0]);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {-1, output};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

SandboxSupport::CheckResult SandboxSupport::selfCheck(const std::string& stateDirectory,
                                                      const std::optional<std::string>& helperPath,
                                                      const Render& render) {
  if (!helperPath) {
    return CheckResult::noHelper;
  }
  const std::string folder = stateDirectory + "/sandbox-selfcheck";
  const std::string appFolder = folder + "/app";
  const std::string readable = appFolder + "/readable.txt";
  const std::string canary = folder + "/canary";
  const std::string profile = folder + "/selfcheck.sb";
  const std::string token = Uuid::random().uppercaseText();
  try {
    std::filesystem::create_directories(appFolder);
    writeAtomically(readableText, readable);
    writeAtomically(token, canary);
    const SandboxPolicy policy =
        SandboxPolicy::make(AppID::random(), SandboxPolicy::Phase::run, appFolder, stateDirectory,
                            {}, accountHomeFolder(), sandboxSocketBase());
    writeAtomically(render(policy), profile);
  } catch (const std::exception&) {
    return CheckResult::launchFailed;
  }

  const auto command = [&](const std::string& file) {
    return std::vector<std::string>{*helperPath, "--sandbox", profile, "--no-tty",
                                    "--",        "/bin/cat",  file};
  };
  const RunOutput first = runCapturing(command(canary));
  if (!first.output) {
    return CheckResult::launchFailed;
  }
  if (first.output->find(token) != std::string::npos) {
    return first.status == 126 ? CheckResult::launchFailed : CheckResult::notEnforced;
  }
  if (first.status == 0) {
    return CheckResult::notEnforced;
  }
  if (first.status == 126) {
    return CheckResult::launchFailed;
  }
  if (!isPlatformDenial(*first.output)) {
    return CheckResult::notEnforced;
  }
  const RunOutput second = runCapturing(command(readable));
  if (!second.output) {
    return CheckResult::launchFailed;
  }
  if (second.status == 0 && *second.output == readableText) {
    return CheckResult::enforced;
  }
  return second.status == 126 ? CheckResult::launchFailed : CheckResult::brokeAllowed;
}

bool SandboxSupport::isAvailable(const std::string& stateDirectory,
                                 const std::optional<std::string>& helperPath) {
  const std::string key = cacheKey(stateDirectory);
  {
    std::lock_guard lock(cacheMutex);
    if (const auto found = answers().find(key); found != answers().end()) {
      return found->second;
    }
  }
  const bool answer =
      selfCheck(stateDirectory, helperPath, SandboxProfile::render) == CheckResult::enforced;
  std::lock_guard lock(cacheMutex);
  answers()[key] = answer;
  return answer;
}

bool SandboxSupport::isAvailable() {
  return isAvailable(defaultStateDirectory(), SpawnHelper::location());
}

std::string SandboxSupport::defaultStateDirectory() {
  const char* chosen = std::getenv("PIERWICK_STATE_DIR");
  if (chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    return std::string(data) + "/Pierwick";
  }
  return accountHomeFolder() + "/.local/share/Pierwick";
}

asio::awaitable<bool> SandboxSupport::availability(std::string stateDirectory,
                                                   std::optional<std::string> helperPath,
                                                   BlockingPool& pool) {
  // Captured by reference, and so trivially destroyed: under g++ 12, BlockingPool::run destroys
  // its work object twice, which only a work object without a destructor survives.
  auto check = [&stateDirectory, &helperPath] { return isAvailable(stateDirectory, helperPath); };
  const bool available = co_await pool.run(check);
  co_return available;
}

}  // namespace pierwick
