#include "core/process/process_launcher.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "core/base/pierwick_error.h"

namespace pierwick::ProcessLauncher {
namespace {

constexpr int pipeCapacity = 256 * 1024;

PierwickError sandboxUnavailable() {
  return PierwickError(
      PierwickError::Code::sandboxUnavailable,
      "Pierwick can't run apps from GitHub safely on this computer: its sandbox isn't working.");
}

void checkExecutables(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    throw PierwickError(PierwickError::Code::ioError, "empty command");
  }
  std::vector<std::string> paths{argv.front()};
  if (argv.front().ends_with("/pierwick-spawn") && argv.size() > 1) {
    paths.push_back(SpawnHelper::programAfterOptions(argv));
  }
  for (const std::string& path : paths) {
    if (!isExecutableFile(path)) {
      throw PierwickError(PierwickError::Code::ioError,
                          fmt::format("could not start {}: no such executable", path),
                          {{"executable", path}});
    }
  }
}

void setCloseOnExec(int descriptor) {
  ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

void setNonBlocking(int descriptor) {
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// The environment as the spawn helper reads it from its descriptor: "NAME=value" entries, each
// ending in a NUL byte, in a memory file. Throws PierwickError (ioError).
int environmentFile(const Environment& environment) {
  std::string block;
  for (const auto& [key, value] : environment) {
    block += key + "=" + value;
    block.push_back('\0');
  }
  const int descriptor = ::memfd_create("pierwick-environment", MFD_CLOEXEC);
  if (descriptor < 0) {
    throw PierwickError::posix("memfd_create", errno);
  }
  std::size_t written = 0;
  while (written < block.size()) {
    const ssize_t count = ::write(descriptor, block.data() + written, block.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const int error = errno;
      ::close(descriptor);
      throw PierwickError::posix("write the environment", error);
    }
    written += static_cast<std::size_t>(count);
  }
  return descriptor;
}

// How the child's first three descriptors are set up.
struct StandardDescriptors {
  std::string inputPath;  // opened as descriptor 0
  int inputFlags = O_RDONLY;
  int outputDescriptor = -1;  // duplicated to 1 and 2; -1: duplicate descriptor 0
  bool discardStderr = false;
};

class SpawnSetup {
public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const Environment& environment, const StandardDescriptors& descriptors) {
  checkExecutables(argv);
  SpawnSetup setup;
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setflags(&setup.attributes_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  ::posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  ::posix_spawnattr_setsigmask(&setup.attributes_, &none);

  posix_spawn_file_actions_t* actions = &setup.actions_;
  ::posix_spawn_file_actions_addopen(actions, 0, descriptors.inputPath.c_str(),
                                     descriptors.inputFlags, 0);
  const int output = descriptors.outputDescriptor >= 0 ? descriptors.outputDescriptor : 0;
  ::posix_spawn_file_actions_adddup2(actions, output, 1);
  if (descriptors.discardStderr) {
    ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    ::posix_spawn_file_actions_adddup2(actions, output, 2);
  }
  ::posix_spawn_file_actions_addchdir_np(actions, cwd.c_str());
  // The spawn helper gets the program's environment on a descriptor and starts with none of its
  // own: LD_PRELOAD and its kind from a service's configuration must not act on the helper.
  const bool throughHelper = argv.size() > 1 && argv[1] == "--environment-fd";
  const int environmentDescriptor = throughHelper ? environmentFile(environment) : -1;
  if (throughHelper) {
    ::posix_spawn_file_actions_adddup2(actions, environmentDescriptor,
                                       SpawnHelper::environmentDescriptor);
  }
  // Whatever Pierwick has open, close-on-exec or not, stays out of the child.
  ::posix_spawn_file_actions_addclosefrom_np(actions, throughHelper ? 4 : 3);

  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  std::vector<std::string> entries;
  if (!throughHelper) {
    for (const auto& [key, value] : environment) {
      entries.push_back(key + "=" + value);
    }
  }
  std::vector<char*> environmentStrings;
  for (std::string& entry : entries) {
    environmentStrings.push_back(entry.data());
  }
  environmentStrings.push_back(nullptr);

  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, argv.front().c_str(), actions, &setup.attributes_,
                                   arguments.data(), environmentStrings.data());
  if (environmentDescriptor >= 0) {
    ::close(environmentDescriptor);
  }
  if (result != 0) {
    throw PierwickError(
        PierwickError::Code::ioError,
        fmt::format("could not start {}: {}", argv.front(), std::strerror(result)),
        {{"errno", std::to_string(result)}, {"executable", argv.front()}, {"cwd", cwd}});
  }
  return pid;
}

std::shared_ptr<SpawnedProcess> launchPiped(const asio::any_io_executor& executor,
                                            const std::vector<std::string>& argv,
                                            const std::string& cwd, const Environment& environment,
                                            const std::string& inputPath, bool discardStderr,
                                            const std::optional<SandboxSpec>& sandbox,
                                            const std::optional<std::string>& helperPath) {
  const std::optional<std::vector<std::string>> vector =
      SpawnHelper::argv(argv, sandbox, true, helperPath);
  if (!vector) {
    throw sandboxUnavailable();
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw PierwickError::posix("pipe", errno);
  }
  setNonBlocking(ends[0]);
  // Room for a few chunks in the kernel lets one readiness event carry several reads, which
  // matters for chatty tools; the bound on queued output still throttles the child.
  ::fcntl(ends[0], F_SETPIPE_SZ, pipeCapacity);
  pid_t pid = 0;
  try {
    pid = spawn(*vector, cwd, environment,
                StandardDescriptors{inputPath, O_RDONLY, ends[1], discardStderr});
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  std::shared_ptr<SpawnedProcess> process =
      SpawnedProcess::start(executor, pid, RunID::random(), ends[0], false, sandbox);
  // The child holds its own copy of the write end. Ours must go now, or reading never reaches
  // the end of output after the child and its descendants are done.
  ::close(ends[1]);
  return process;
}

}  // namespace

std::shared_ptr<SpawnedProcess> launch(const asio::any_io_executor& executor,
                                       const std::vector<std::string>& argv, const std::string& cwd,
                                       const Environment& environment, bool discardStderr,
                                       const std::optional<SandboxSpec>& sandbox,
                                       const std::optional<std::string>& helperPath) {
  return launchPiped(executor, argv, cwd, environment, "/dev/null", discardStderr, sandbox,
                     helperPath);
}

std::shared_ptr<SpawnedProcess> launchReading(const asio::any_io_executor& executor,
                                              const std::vector<std::string>& argv,
                                              const std::string& cwd,
                                              const Environment& environment,
                                              const std::string& inputPath) {
  return launchPiped(executor, argv, cwd, environment, inputPath, false, std::nullopt,
                     SpawnHelper::location());
}

std::shared_ptr<SpawnedProcess> launchWithTerminal(const asio::any_io_executor& executor,
                                                   const std::vector<std::string>& argv,
                                                   const std::string& cwd,
                                                   const Environment& environment,
                                                   const std::optional<SandboxSpec>& sandbox,
                                                   RunID runID,
                                                   const std::optional<std::string>& helperPath) {
  const std::optional<std::vector<std::string>> vector =
      SpawnHelper::argv(argv, sandbox, false, helperPath);
  if (!vector) {
    throw sandboxUnavailable();
  }
  int controller = -1;
  int terminal = -1;
  char terminalPath[256] = {};
  winsize size{.ws_row = terminalRows, .ws_col = terminalColumns, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&controller, &terminal, terminalPath, nullptr, &size) != 0) {
    throw PierwickError::posix("openpty", errno);
  }
  setCloseOnExec(controller);
  setCloseOnExec(terminal);
  setNonBlocking(controller);
  pid_t pid = 0;
  try {
    pid = spawn(*vector, cwd, environment, StandardDescriptors{terminalPath, O_RDWR, -1, false});
  } catch (...) {
    ::close(controller);
    ::close(terminal);
    throw;
  }
  std::shared_ptr<SpawnedProcess> process =
      SpawnedProcess::start(executor, pid, runID, controller, true, sandbox);
  ::close(terminal);
  return process;
}

}  // namespace pierwick::ProcessLauncher
