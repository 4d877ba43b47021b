#include "core/ledger/run_termination.h"

#include <set>
#include <utility>

#include "core/process/shell_resolver.h"

namespace pierwick {
namespace {

std::vector<std::string> stopCommandArgv(const ResolvedLaunchSpec& spec,
                                         const std::string& command) {
  if (spec.shellMode == ShellMode::direct) {
    return {"/bin/sh", "-c", command};
  }
  const auto shellVariable = spec.env.find("SHELL");
  const std::string shell =
      ShellResolver::shell(shellVariable == spec.env.end()
                               ? std::nullopt
                               : std::optional<std::string>(shellVariable->second))
          .first;
  return {shell, "-l", "-c", command};
}

}  // namespace

TerminationTarget terminationTarget(const RunID& runID, const SpawnedProcess& process,
                                    const ResolvedLaunchSpec& spec,
                                    std::vector<ProcessBirth> knownBirths, int stopSignal,
                                    StopCommandUse stopCommand) {
  TerminationTarget target;
  target.runID = runID;
  target.root = process.birth();
  target.pgid = process.pgid();
  target.knownBirths = std::move(knownBirths);
  target.stopSignal = stopSignal;
  target.cwd = spec.cwd;
  target.env = spec.env;
  if (stopCommand == StopCommandUse::run && spec.stop.command) {
    target.stopCommandArgv = stopCommandArgv(spec, *spec.stop.command);
    target.sandbox = spec.sandbox;
  }
  return target;
}

asio::awaitable<std::vector<ProcessBirth>> livingLeftovers(BlockingPool& pool, std::int32_t pgid,
                                                           std::vector<ProcessBirth> knownBirths) {
  auto scan = [pgid, births = std::move(knownBirths)] {
    const std::set<ProcessBirth> living = livingProcessTree(pgid, births);
    return std::vector<ProcessBirth>(living.begin(), living.end());
  };
  co_return co_await pool.run(std::move(scan));
}

asio::awaitable<void> stopLeftovers(TerminationTarget target, TerminatorTiming timing,
                                    EngineClock& clock, LedgerWriter ledger) {
  const RunID runID = target.runID;
  TrackObserver recorder = ledger.descendantsRecorder(runID);
  co_await ProcessTerminator::terminate(std::move(target), timing, clock, std::move(recorder));
  ledger.remove(runID);
}

}  // namespace pierwick
