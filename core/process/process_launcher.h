// ProcessLauncher: the one place where Pierwick creates child processes. Each child leads a new
// session and process group (so a whole run is signalled through its group), starts with every
// signal at its default and none blocked, gets exactly the environment it is given, and has only
// descriptors 0, 1 and 2 open.
//
// Pipe mode (`launch`) serves tools, stop commands and everything else: standard input is
// /dev/null, output and errors share one pipe, and only sandboxed programs go through the spawn
// helper. Terminal mode (`launchWithTerminal`) serves services and actions: a new 120x40
// pseudo-terminal, and the spawn helper in front whenever it exists, so that the program owns
// the terminal and Ctrl-C typed into it arrives as SIGINT.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/identifiers.h"
#include "core/process/sandbox_spec.h"
#include "core/process/spawn_helper.h"
#include "core/process/spawned_process.h"

namespace pierwick {

using Environment = std::map<std::string, std::string>;

namespace ProcessLauncher {

inline constexpr std::uint16_t terminalColumns = 120;
inline constexpr std::uint16_t terminalRows = 40;

// Starts `argv` (element 0 an absolute path; no PATH search) in `cwd`. The process gets a new
// RunID and takes no terminal input. Throws PierwickError: ioError ("empty command", "could not
// start <path>: no such executable", "pipe: ...", "could not start <path>: <reason>") or
// sandboxUnavailable when a sandbox is asked for and the spawn helper is missing.
std::shared_ptr<SpawnedProcess> launch(
    const asio::any_io_executor& executor, const std::vector<std::string>& argv,
    const std::string& cwd, const Environment& environment, bool discardStderr = false,
    const std::optional<SandboxSpec>& sandbox = std::nullopt,
    const std::optional<std::string>& helperPath = SpawnHelper::location());

// As `launch`, unsandboxed, with standard input opened from `inputPath` in place of /dev/null:
// a file, or "/proc/self/fd/<n>" of a descriptor the caller keeps open until this returns.
std::shared_ptr<SpawnedProcess> launchReading(const asio::any_io_executor& executor,
                                              const std::vector<std::string>& argv,
                                              const std::string& cwd,
                                              const Environment& environment,
                                              const std::string& inputPath);

// Starts `argv` on a new pseudo-terminal under the caller's `runID`. Throws like `launch`, with
// "openpty: ..." in place of the pipe's failure.
std::shared_ptr<SpawnedProcess> launchWithTerminal(
    const asio::any_io_executor& executor, const std::vector<std::string>& argv,
    const std::string& cwd, const Environment& environment,
    const std::optional<SandboxSpec>& sandbox, RunID runID,
    const std::optional<std::string>& helperPath = SpawnHelper::location());

}  // namespace ProcessLauncher
}  // namespace pierwick
