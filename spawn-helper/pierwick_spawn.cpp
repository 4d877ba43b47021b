// pierwick-spawn: starts one program as the leader of its own session, with the terminal on its
// standard input as controlling terminal, optionally in a sandbox, and then becomes that program
// through execve. Pierwick spawns it in front of services, actions and sandboxed processes
// (core/process/spawn_helper.h builds its command line).
//
// The engine and this program meet only through the command line, the environment descriptor,
// the exit codes 64 (malformed command line), 126 (the sandbox failed: the program never ran)
// and 127 (the exec failed), and the messages on standard error that begin "pierwick-spawn: ".
// Other parts of the system recognise those texts, so they are an interface, not decoration.
// Nothing is ever written to standard output: it belongs to the program.
//
// The helper starts with an environment of its own: the program's comes in a memory file
// ("--environment-fd"), so nothing the program's configuration sets (LD_PRELOAD and the other
// loader variables) acts on the helper or on bubblewrap before the sandbox exists, and it is set
// only at the program's exec. Without that option the program gets the helper's environment.
//
// A sandbox is built by bubblewrap and entered in a second stage of this program
// (spawn-helper/sandbox/view_launch.h). Linked statically where the build allows, so that no
// loader runs before main; nothing of the engine is linked in.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "spawn-helper/sandbox/exec_arguments.h"
#include "spawn-helper/sandbox/stage_handover.h"
#include "spawn-helper/sandbox/stripped_environment.h"
#include "spawn-helper/sandbox/view_launch.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// The helper executes another program or exits at once, so there is nothing to leak, and the
// leak checker cannot trace a process that has left the user namespace it started in.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

constexpr const char* usageLine =
    "usage: pierwick-spawn [--sandbox <profile file>] [--no-tty] [--environment-fd <n>] [--] "
    "program [args...]\n";

// A profile may hold up to 256 KiB.
constexpr std::size_t profileLimit = 262144;
// The kernel refuses larger environments at exec anyway.
constexpr std::size_t environmentLimit = 4 * 1024 * 1024;

[[noreturn]] void usage() {
  std::fputs(usageLine, stderr);
  std::exit(64);
}

struct CommandLine {
  bool terminalWanted = true;
  const char* profilePath = nullptr;
  std::optional<int> environmentFd;
  // The second stage, inside the view: the handover's and the start signal's descriptors.
  std::optional<std::pair<int, int>> insideView;
  int programIndex = 0;
};

int descriptorArgument(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) {
    usage();
  }
  return static_cast<int>(value);
}

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  int position = 1;
  const auto value = [&](int offset) {
    if (position + offset >= argc) {
      usage();
    }
    return argv[position + offset];
  };
  while (position < argc && argv[position][0] == '-') {
    const char* argument = argv[position];
    if (std::strcmp(argument, "--") == 0) {
      ++position;
      break;
    }
    if (std::strcmp(argument, "--no-tty") == 0) {
      commandLine.terminalWanted = false;
      ++position;
    } else if (std::strcmp(argument, "--sandbox") == 0) {
      // Two profiles would leave the caller guessing which one holds.
      if (commandLine.profilePath != nullptr) {
        usage();
      }
      commandLine.profilePath = value(1);
      position += 2;
    } else if (std::strcmp(argument, "--environment-fd") == 0) {
      commandLine.environmentFd = descriptorArgument(value(1));
      position += 2;
    } else if (std::strcmp(argument, pierwick::sandbox::insideViewOption) == 0) {
      commandLine.insideView = {descriptorArgument(value(1)), descriptorArgument(value(2))};
      position += 3;
    } else {
      usage();
    }
  }
  if (position >= argc) {
    usage();
  }
  commandLine.programIndex = position;
  return commandLine;
}

// The program's environment: from the descriptor when one was given, else the helper's own.
std::vector<std::string> programEnvironment(const CommandLine& commandLine) {
  if (!commandLine.environmentFd) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
    return entries;
  }
  const std::optional<std::string> block =
      pierwick::sandbox::regularFileText(*commandLine.environmentFd, environmentLimit);
  if (!block) {
    std::fprintf(stderr, "pierwick-spawn: could not read the environment from descriptor %d\n",
                 *commandLine.environmentFd);
    std::exit(64);
  }
  close(*commandLine.environmentFd);
  return pierwick::sandbox::environmentEntries(*block);
}

// The profile's text; exits 126 on any failure. Opened without blocking and read only when it is
// a regular file: a FIFO or a device in its place would hang the helper.
std::string readProfile(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "pierwick-spawn: sandbox: %s: %s\n", path, std::strerror(errno));
    std::exit(126);
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) > profileLimit) {
    std::fputs("pierwick-spawn: sandbox: profile too large\n", stderr);
    std::exit(126);
  }
  std::optional<std::string> text = pierwick::sandbox::regularFileText(fd, profileLimit);
  close(fd);
  if (!text) {
    std::fprintf(stderr, "pierwick-spawn: sandbox: %s: could not read the profile\n", path);
    std::exit(126);
  }
  return std::move(*text);
}

// A sandboxed program without a terminal of its own must not keep one of its caller's: through
// it, it could push input to the caller's shell.
void leaveInheritedTerminal() {
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    ioctl(terminal, TIOCNOTTY);
    close(terminal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine commandLine = readCommandLine(argc, argv);
  char** program = argv + commandLine.programIndex;
  if (commandLine.insideView) {
    return pierwick::sandbox::enterProgram(commandLine.insideView->first,
                                           commandLine.insideView->second, program);
  }
  std::vector<std::string> environment = programEnvironment(commandLine);

  if (commandLine.profilePath != nullptr) {
    // The helper outlives no signal meant for the program, yet must stay to report its end.
    for (const int relayed : pierwick::sandbox::relayedSignals) {
      std::signal(relayed, SIG_IGN);
    }
  }

  // Pierwick already spawns this program as a session leader; the check keeps a hand-started
  // helper from running in its caller's session.
  if (getsid(0) != getpid() && setsid() < 0) {
    std::fprintf(stderr, "pierwick-spawn: setsid: %s\n", std::strerror(errno));
  }

  if (commandLine.terminalWanted) {
    // The controlling terminal is what lets Ctrl-C typed into the terminal reach the program's
    // process group as SIGINT.
    if (ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) {
      std::fprintf(stderr, "pierwick-spawn: could not claim the terminal: %s\n",
                   std::strerror(errno));
    }
    (void)tcsetpgrp(STDIN_FILENO, getpgrp());
  } else if (commandLine.profilePath != nullptr) {
    leaveInheritedTerminal();
  }

  // The profile is read after the session and terminal are set up, and the sandbox is entered
  // last, so that the profile needs to allow neither its own file nor terminal control.
  if (commandLine.profilePath != nullptr) {
    const std::string profile = readProfile(commandLine.profilePath);
    return pierwick::sandbox::runInView(
        profile, pierwick::sandbox::withoutStrippedNames(std::move(environment)), program);
  }

  // Whatever reached the helper stays out of the program.
  close_range(3, ~0U, 0);
  std::vector<char*> envp = pierwick::sandbox::nullTerminated(environment);
  execve(program[0], program, envp.data());
  std::fprintf(stderr, "pierwick-spawn: %s: %s\n", program[0], std::strerror(errno));
  return 127;
}
