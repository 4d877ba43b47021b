// Ending a spawned process that overstays: the steps every short run shares once its time is up.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/task.h"
#include "core/process/exit_status.h"
#include "core/process/spawned_process.h"

namespace pierwick {

// A process's exit as a task: nothing when it ended without one.
using ExitTask = Task<std::optional<ExitStatus>>;

// The exit, when it comes within `limit`. A task that ended without an exit counts as none.
asio::awaitable<std::optional<ExitStatus>> exitWithin(const ExitTask& exit, Duration limit,
                                                      EngineClock& clock);

// SIGTERM, `grace`, SIGKILL; then the output is dropped so that a descendant holding the pipe
// cannot keep the exit task waiting. The exit, when one came.
asio::awaitable<std::optional<ExitStatus>> endProcess(SpawnedProcess& process, const ExitTask& exit,
                                                      Duration grace, EngineClock& clock);

}  // namespace pierwick
