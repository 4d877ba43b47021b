// The sandbox self-check and its per-state-folder answer.
#include "core/sandbox/sandbox_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/pierwick_error.h"
#include "core/base/uuid.h"
#include "core/platform/user_account.h"
#include "core/process/process_launcher.h"
#include "core/sandbox/sandbox_environment.h"
#include "core/sandbox/sandbox_profile.h"
#include "core/state/atomic_write.h"
#include "core/state/canonical_path.h"
#include "spawn-helper/sandbox/landlock_abi.h"

namespace pierwick {

namespace {

using CheckResult = SandboxSupport::CheckResult;
using Check = SandboxSupport::Check;

std::mutex cacheMutex;
std::map<std::string, bool>& answers() {
  static auto* cache = new std::map<std::string, bool>();  // lives as long as the process
  return *cache;
}

std::string cacheKey(const std::string& stateDirectory) { return standardisedPath(stateDirectory); }

// A helper that hangs costs at most this much per run; what it prints is kept up to the limit.
constexpr auto runLimit = std::chrono::seconds(20);
constexpr std::size_t outputLimit = 65536;

// Tries each promise of the sandbox and prints "<promise> reached" or "<promise> refused".
// Perl is part of every Debian system, and unlike the shell it can connect to a Unix socket.
constexpr const char* promiseProbe = R"(use Socket;
my ($canary, $pid, $abstract, $folder, $socket) = @ARGV;
sub attempt { print "$_[0] ", ($_[1] ? "reached" : "refused"), "\n"; }
attempt("change", open(my $file, '>>', $canary) || chmod(0666, $canary) || utime(0, 0, $canary));
attempt("signal", kill(0, $pid));
socket(my $outside, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
attempt("abstract", connect($outside, pack_sockaddr_un("\0$abstract")));
socket(my $closed, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
attempt("socket", chdir($folder) && connect($closed, pack_sockaddr_un($socket)));
)";

constexpr std::pair<const char*, const char*> promises[] = {
    {"change", "a closed file could be changed"},
    {"signal", "a process outside the sandbox could be signalled"},
    {"abstract", "an abstract Unix socket outside the sandbox could be reached"},
    {"socket", "a Unix socket in a closed place could be reached"},
};

// What the probe's output says was broken, if anything.
std::optional<std::string> brokenPromise(const std::string& output) {
  for (const auto& [promise, broken] : promises) {
    if (output.find(std::string(promise) + " refused\n") != std::string::npos) {
      continue;
    }
    return output.find(std::string(promise) + " reached\n") == std::string::npos
               ? "the sandbox's promises could not be tried"
               : broken;
  }
  return std::nullopt;
}

// The probe's command line: the closed file, this process, the abstract socket's name, and the
// closed socket's folder and name.
std::vector<std::string> promiseProbeCommand(const std::string& canary, const std::string& token,
                                             const std::string& folder) {
  return {"/usr/bin/perl",
          "-e",
          promiseProbe,
          canary,
          std::to_string(getpid()),
          "pierwick-selfcheck-" + token,
          folder,
          "closed.sock"};
}

struct RunOutput {
  bool started = false;
  std::optional<ExitStatus> status;  // nothing when it was killed at the time limit
  std::string output;                // both streams, up to the limit
};

asio::awaitable<RunOutput> runSandboxed(std::vector<std::string> argv, SandboxSpec sandbox,
                                        std::string cwd, std::string helper) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  RunOutput run;
  std::shared_ptr<SpawnedProcess> process;
  try {
    process = ProcessLauncher::launch(executor, argv, cwd, Environment{}, false, sandbox, helper);
  } catch (const PierwickError&) {
    co_return run;
  }
  run.started = true;
  std::function<void(std::string_view)> onOutput = [&run](std::string_view bytes) {
    run.output.append(bytes.substr(0, outputLimit - std::min(outputLimit, run.output.size())));
  };
  asio::steady_timer deadline(executor, runLimit);
  auto first = co_await (deadline.async_wait(asio::use_awaitable) ||
                         process->waitForExit(std::move(onOutput)));
  if (first.index() == 0) {
    process->signal(SIGKILL);
    co_return run;
  }
  run.status = std::get<1>(std::move(first));
  co_return run;
}

Check outcome(CheckResult result, const std::string& reason = "") {
  if (result == CheckResult::notEnforced) {
    return Check{result, fmt::format("{} (this kernel's Landlock ABI is {})", reason,
                                     landlock::abiVersion())};
  }
  return Check{result, reason};
}

Check launchFailed(const RunOutput& run) {
  const std::string line = run.output.substr(0, run.output.find('\n'));
  return outcome(CheckResult::launchFailed,
                 run.started ? "the spawn helper could not apply the profile: " + line
                             : "the spawn helper could not be started");
}

bool isHelperFailure(const RunOutput& run) {
  return !run.started || run.status == ExitStatus::exited(126);
}

// A listening socket; closed with the object. A path too long for a socket address is bound
// through the folder's descriptor.
class Listener {
public:
  Listener(const std::string& folder, const std::string& name, bool abstract) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string path = name;
    if (!abstract) {
      folderFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      path = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + name;
      unlinkat(folderFd_, name.c_str(), 0);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    path.copy(address.sun_path + offset, sizeof(address.sun_path) - 1 - offset);
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 1) != 0) {
      throw PierwickError::posix("could not listen on " + name, errno);
    }
  }
  ~Listener() {
    close(fd_);
    if (folderFd_ >= 0) {
      close(folderFd_);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

private:
  int fd_ = -1;
  int folderFd_ = -1;
};

struct FileStamp {
  mode_t mode = 0;
  off_t size = 0;
  timespec changed{};
  bool operator==(const FileStamp& other) const {
    return mode == other.mode && size == other.size && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileStamp stampOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return {};
  }
  return FileStamp{status.st_mode, status.st_size, status.st_ctim};
}

asio::awaitable<Check> runCheck(std::string stateDirectory, std::string helper,
                                SandboxSupport::Render render) {
  const std::string folder = stateDirectory + "/sandbox-selfcheck";
  const std::string appFolder = folder + "/app";
  const std::string readable = appFolder + "/readable.txt";
  const std::string canary = folder + "/canary";
  const std::string profile = folder + "/selfcheck.sb";
  const std::string token = Uuid::random().uppercaseText();
  const AppID app = AppID::random();
  std::optional<Listener> closedSocket;
  std::optional<Listener> abstractSocket;
  try {
    std::filesystem::create_directories(std::filesystem::path(stateDirectory).parent_path());
    ensureOwnFolder(stateDirectory, false);
    std::filesystem::create_directories(appFolder);
    writeAtomically(SandboxSupport::readableText, readable);
    writeAtomically(token, canary);
    const SandboxPolicy policy =
        SandboxPolicy::make(app, SandboxPolicy::Phase::run, appFolder, stateDirectory, {},
                            accountHomeFolder(), sandboxSocketBase());
    writeAtomically(render(policy), profile);
    closedSocket.emplace(folder, "closed.sock", false);
    abstractSocket.emplace("", "pierwick-selfcheck-" + token, true);
  } catch (const std::exception& error) {
    co_return outcome(CheckResult::launchFailed,
                      std::string("the check could not be prepared: ") + error.what());
  }
  const SandboxSpec sandbox{app, profile, ""};

  // Named before each co_await: g++ 12 cannot take a braced list inside one.
  std::vector<std::string> readCanary = {"/bin/cat", canary};
  const RunOutput first = co_await runSandboxed(std::move(readCanary), sandbox, appFolder, helper);
  if (isHelperFailure(first)) {
    co_return launchFailed(first);
  }
  if (first.output.find(token) != std::string::npos || first.status == ExitStatus::exited(0)) {
    co_return outcome(CheckResult::notEnforced, "a closed file could be read");
  }
  std::vector<std::string> readOwn = {"/bin/cat", readable};
  const RunOutput second = co_await runSandboxed(std::move(readOwn), sandbox, appFolder, helper);
  if (isHelperFailure(second)) {
    co_return launchFailed(second);
  }
  if (second.status != ExitStatus::exited(0) || second.output != SandboxSupport::readableText) {
    co_return outcome(CheckResult::brokeAllowed,
                      "a file in the app's own folder could not be read");
  }

  const FileStamp before = stampOf(canary);
  std::vector<std::string> tryPromises = promiseProbeCommand(canary, token, folder);
  const RunOutput third = co_await runSandboxed(std::move(tryPromises), sandbox, appFolder, helper);
  if (isHelperFailure(third)) {
    co_return launchFailed(third);
  }
  if (!(stampOf(canary) == before)) {
    co_return outcome(CheckResult::notEnforced, "a closed file could be changed");
  }
  if (const std::optional<std::string> broken = brokenPromise(third.output)) {
    co_return outcome(CheckResult::notEnforced, *broken);
  }
  co_return outcome(CheckResult::enforced);
}

}  // namespace

SandboxSupport::Check SandboxSupport::selfCheck(const std::string& stateDirectory,
                                                const std::optional<std::string>& helperPath,
                                                const Render& render) {
  if (!helperPath) {
    return outcome(CheckResult::noHelper, "no spawn helper was found");
  }
  asio::io_context context;
  Check check;
  asio::co_spawn(context, runCheck(stateDirectory, *helperPath, render),
                 [&check](std::exception_ptr failure, Check result) {
                   check = failure ? outcome(CheckResult::launchFailed, "the check failed")
                                   : std::move(result);
                 });
  context.run();
  return check;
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
      selfCheck(stateDirectory, helperPath, SandboxProfile::render).result == CheckResult::enforced;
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
