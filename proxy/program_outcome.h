// runToEnd: runs one outside program of the local domains set-up (pkexec with the domains helper,
// certutil) to its end through ProcessLauncher and gives its exit and what it wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/process/exit_status.h"
#include "core/process/process_launcher.h"

namespace pierwick {

struct ProgramOutcome {
  ExitStatus exit;
  std::string output;  // standard output and errors together, at most the first 64 KiB

  bool succeeded() const { return exit.isSuccess(); }
  // The output without white space and line breaks at either end: a program's message.
  std::string trimmedOutput() const;
};

// Starts `argv` (an absolute path first) with `environment`, feeding `input` on standard input
// when there is one. Throws PierwickError when it cannot start.
asio::awaitable<ProgramOutcome> runToEnd(std::vector<std::string> argv, Environment environment,
                                         std::optional<std::string> input = std::nullopt);

}  // namespace pierwick
