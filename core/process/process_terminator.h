// ProcessTerminator: stops the whole process tree of one run in timed steps: the stop command
// when there is one, then the configured signal, SIGTERM and SIGKILL, each followed by a wait in
// which the process table is polled until every tracked process is gone. Processes are tracked
// by birth, never by pid alone, and descendants that left the run's group (a child that called
// setsid) are still found through their parents and signalled one by one.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/identifiers.h"
#include "core/platform/process_table.h"
#include "core/process/exit_status.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"

namespace pierwick {

struct TerminationTarget {
  RunID runID;
  ProcessBirth root;  // the spawned process
  std::int32_t pgid = 0;
  std::vector<ProcessBirth> knownBirths;  // descendants seen before (the run ledger's)
  int stopSignal = SIGINT;                // the number of the configured stop signal
  std::string cwd;                        // of the stop command
  Environment env;                        // of the stop command
  std::optional<std::vector<std::string>> stopCommandArgv;
  std::optional<SandboxSpec> sandbox;  // the stop command's
  bool operator==(const TerminationTarget&) const = default;
};

struct TerminatorTiming {
  Duration graceTimeout;  // the stop command's limit, and the wait after the configured signal
  Duration termTimeout;
  Duration poll;

  // For a configured stop timeout: SIGTERM then gets 3 s, and the table is read every 50 ms.
  static TerminatorTiming forStop(Duration stopTimeout) {
    return {stopTimeout, Duration::seconds(3), Duration::milliseconds(50)};
  }
  bool operator==(const TerminatorTiming&) const = default;
};

struct TerminationReport {
  enum class Step { none, signal, term, kill };

  Step finalStep = Step::none;          // after which nothing tracked lived; kill if some survived
  std::vector<ProcessBirth> survivors;  // alive after SIGKILL, by pid
  std::optional<ExitStatus> stopCommandStatus;  // absent: none, not started, or not in time
  bool operator==(const TerminationReport&) const = default;
};

std::string_view stepName(TerminationReport::Step step);  // "none", "signal", "term", "kill"

// Receives the tracked processes that are alive (by pid): at the start, after each step that
// did not end the tree, and an empty list when it ended.
using TrackObserver = std::function<void(const std::vector<ProcessBirth>&)>;

namespace ProcessTerminator {

// Never fails. Cancelling the caller does not shorten any wait: a stop always runs its course.
asio::awaitable<TerminationReport> terminate(TerminationTarget target, TerminatorTiming timing,
                                             EngineClock& clock, TrackObserver onTrack = {});

}  // namespace ProcessTerminator

// The live processes of a run now: the known births that are alive, the members of group `pgid`
// (none for -1), and every descendant of those through the parent relation. Zombies never count.
std::set<ProcessBirth> livingProcessTree(std::int32_t pgid,
                                         const std::vector<ProcessBirth>& knownBirths);

}  // namespace pierwick
