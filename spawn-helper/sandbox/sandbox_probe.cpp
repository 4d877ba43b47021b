// pierwick-sandbox-probe: a test driver of the sandbox enforcement. It takes the spawn helper's
// command line, applies the profile to itself with applySandboxProfile and executes the program,
// so that tests and the sandbox self-check see exactly what a sandboxed program meets. It does
// not set up sessions or terminals; the spawn helper does that.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "spawn-helper/sandbox/sandbox_enforcement.h"

// The process executes another program or exits at once: there is nothing to leak, and the
// leak checker cannot trace a process that left the user namespace it started in.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr std::size_t largestProfile = 262144;

int usage() {
  std::fputs("usage: pierwick-sandbox-probe [--sandbox <profile file>] [--no-tty] [--] program "
             "[args...]\n",
             stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const char* profilePath = nullptr;
  int position = 1;
  while (position < argc && argv[position][0] == '-') {
    const std::string_view argument = argv[position];
    if (argument == "--") {
      ++position;
      break;
    }
    if (argument == "--no-tty") {
      ++position;
    } else if (argument == "--sandbox" && position + 1 < argc) {
      profilePath = argv[position + 1];
      position += 2;
    } else {
      return usage();
    }
  }
  if (position >= argc) {
    return usage();
  }

  if (profilePath != nullptr) {
    std::FILE* file = std::fopen(profilePath, "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "pierwick-sandbox-probe: sandbox: %s: %s\n", profilePath,
                   std::strerror(errno));
      return 126;
    }
    std::string text(largestProfile + 1, '\0');
    const std::size_t count = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      std::fprintf(stderr, "pierwick-sandbox-probe: sandbox: %s: could not read the profile\n",
                   profilePath);
      return 126;
    }
    if (count > largestProfile) {
      std::fputs("pierwick-sandbox-probe: sandbox: profile too large\n", stderr);
      return 126;
    }
    text.resize(count);
    const std::string problem = pierwick::sandbox::applySandboxProfile(text);
    if (!problem.empty()) {
      std::fprintf(stderr, "pierwick-sandbox-probe: sandbox: %s\n", problem.c_str());
      return 126;
    }
  }
  execv(argv[position], argv + position);
  std::fprintf(stderr, "pierwick-sandbox-probe: %s: %s\n", argv[position], std::strerror(errno));
  return 127;
}
