// pierwick-spawn: starts one program as the leader of its own session, with the terminal on its
// standard input as controlling terminal, optionally under a sandbox profile, and then becomes
// that program through execv. Pierwick spawns it in front of services, actions and sandboxed
// processes (core/process/spawn_helper.h builds its command line).
//
// The engine and this program meet only through the command line, the exit codes 64 (malformed
// command line), 126 (the sandbox profile failed: the program never ran) and 127 (execv failed),
// and the messages on standard error that begin "pierwick-spawn: ". Other parts of the system
// recognise those texts, so they are an interface, not decoration. Nothing is ever written to
// standard output: it belongs to the program.
//
// Single-threaded, nothing of the engine linked in: the sandbox enforcement it applies is plain
// C++ and system calls (spawn-helper/sandbox/).
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "spawn-helper/sandbox/sandbox_enforcement.h"

#if defined(__SANITIZE_ADDRESS__)
// The helper executes another program or exits at once, so there is nothing to leak, and the
// leak checker cannot trace a process that has left the user namespace it started in.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

constexpr const char* usageLine =
    "usage: pierwick-spawn [--sandbox <profile file>] [--no-tty] [--] program [args...]\n";

// A profile may hold up to 256 KiB; the buffer has one byte more so that a longer file shows
// itself in the same read.
constexpr std::size_t profileLimit = 262144;

[[noreturn]] void usage() {
  std::fputs(usageLine, stderr);
  std::exit(64);
}

struct CommandLine {
  bool terminalWanted = true;
  const char* profilePath = nullptr;
  int programIndex = 0;
};

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  int position = 1;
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
      if (position + 1 >= argc) {
        usage();
      }
      commandLine.profilePath = argv[position + 1];
      position += 2;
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

struct Profile {
  char* text;  // NUL-terminated, freed by the caller
  std::size_t size;
};

// The profile's text; exits 126 on any failure.
Profile readProfile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "pierwick-spawn: sandbox: %s: %s\n", path, std::strerror(errno));
    std::exit(126);
  }
  char* buffer = static_cast<char*>(std::malloc(profileLimit + 2));
  if (buffer == nullptr) {
    std::fclose(file);
    std::fprintf(stderr, "pierwick-spawn: sandbox: %s: could not read the profile\n", path);
    std::exit(126);
  }
  const std::size_t count = std::fread(buffer, 1, profileLimit + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::free(buffer);
    std::fprintf(stderr, "pierwick-spawn: sandbox: %s: could not read the profile\n", path);
    std::exit(126);
  }
  if (count > profileLimit) {
    std::free(buffer);
    std::fputs("pierwick-spawn: sandbox: profile too large\n", stderr);
    std::exit(126);
  }
  buffer[count] = '\0';
  return Profile{buffer, count};
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine commandLine = readCommandLine(argc, argv);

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
  }

  // The profile is read after the session and terminal are set up, and the sandbox is entered
  // last, so that the profile needs to allow neither its own file nor terminal control.
  if (commandLine.profilePath != nullptr) {
    const Profile profile = readProfile(commandLine.profilePath);
    const std::string problem =
        pierwick::sandbox::applySandboxProfile(std::string_view(profile.text, profile.size));
    std::free(profile.text);
    // The process may be half confined now; the program must not run in it.
    if (!problem.empty()) {
      std::fprintf(stderr, "pierwick-spawn: sandbox: %s\n", problem.c_str());
      return 126;
    }
  }

  char** program = argv + commandLine.programIndex;
  execv(program[0], program);
  std::fprintf(stderr, "pierwick-spawn: %s: %s\n", program[0], std::strerror(errno));
  return 127;
}
