// runProgram: runs a program to its end through ProcessLauncher, the way the engine runs its
// tools, and gives its exit and its output: for tests that build fixtures with real programs
// (git) or watch what one does. It blocks the calling thread on an io_context of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/process/exit_status.h"
#include "core/process/process_launcher.h"

namespace pierwick::test {

struct ProgramRun {
  std::optional<ExitStatus> exit;  // nothing when the program could not start
  // Standard output, and errors unless they were discarded; the reason when it could not start.
  std::string output;

  bool succeeded() const { return exit && exit->isSuccess(); }
};

// `argv` starts with an absolute path; the program gets exactly `environment`.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const Environment& environment, bool discardStderr = false);

}  // namespace pierwick::test
