// How a runner stops the processes of one of its runs: what the terminator is to stop, which of
// the run's processes outlived its end, and the stop of those leftovers. The service runner and
// the action runner share these, so a run's processes are found and stopped the same way
// whatever started them.
#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/engine_clock.h"
#include "core/base/identifiers.h"
#include "core/ledger/ledger_writer.h"
#include "core/platform/process_table.h"
#include "core/process/launch_spec.h"
#include "core/process/process_terminator.h"
#include "core/process/spawned_process.h"

namespace pierwick {

// A requested stop of a service runs its configured stop command first; a cancel and a stop of
// leftovers only signal.
enum class StopCommandUse { run, skip };

// The run's whole tree, signalled with `stopSignal` first. With StopCommandUse::run and a
// configured stop command, the command runs first: through /bin/sh for a service started
// directly, else through the login shell of the launch's environment, in the launch's folder and
// sandbox.
TerminationTarget terminationTarget(const RunID& runID, const SpawnedProcess& process,
                                    const ResolvedLaunchSpec& spec,
                                    std::vector<ProcessBirth> knownBirths, int stopSignal,
                                    StopCommandUse stopCommand);

// The run's processes alive now (see livingProcessTree), oldest pid first. Reads /proc on
// `pool`, never on the caller's strand.
asio::awaitable<std::vector<ProcessBirth>> livingLeftovers(BlockingPool& pool, std::int32_t pgid,
                                                           std::vector<ProcessBirth> knownBirths);

// Stops the leftovers in `target` in the terminator's timed steps, recording what it is about to
// signal as the run's descendants (so that another instance still finds them should this one
// die meanwhile), then removes the run from the ledger. Never fails; `clock` outlives it.
asio::awaitable<void> stopLeftovers(TerminationTarget target, TerminatorTiming timing,
                                    EngineClock& clock, LedgerWriter ledger);

}  // namespace pierwick
