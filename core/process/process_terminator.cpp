#include "core/process/process_terminator.h"

#include <signal.h>

#include <map>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/pierwick_error.h"
#include "core/base/task.h"
#include "core/process/process_ending.h"
#include "core/process/task_timeout.h"

namespace pierwick {
namespace {

bool isAliveIn(const ProcessTableSnapshot& table, const ProcessBirth& birth) {
  const ProcInfo* row = table.find(birth.pid);
  return row != nullptr && !row->isZombie && row->birth.startSec == birth.startSec &&
         row->birth.startUsec == birth.startUsec &&
         (birth.bootID.empty() || birth.bootID == row->birth.bootID);
}

// The processes one stop tracks; `seen` only grows, and a member whose process ended stays in
// it, simply no longer alive.
class Tracker {
public:
  explicit Tracker(const TerminationTarget& target) : target_(target) {
    seen_.insert(target.root);
    seen_.insert(target.knownBirths.begin(), target.knownBirths.end());
  }

  std::vector<ProcessBirth> aliveMembers() const {
    std::vector<ProcessBirth> alive;
    for (const ProcessBirth& birth : seen_) {
      if (birth.isAlive()) {
        alive.push_back(birth);
      }
    }
    return alive;
  }

  // Whether a tracked process is in the run's group now: only then is the group signalled, so
  // a group whose tracked members all left or died, and whose id may be reused, is left alone.
  bool groupHasTrackedMember() const {
    for (const ProcessBirth& birth : aliveMembers()) {
      const std::optional<ProcInfo> info = ProcInfo::lookup(birth.pid);
      if (info && info->pgid == target_.pgid) {
        return true;
      }
    }
    return false;
  }

  void refresh() {
    const std::int32_t group = groupHasTrackedMember() ? target_.pgid : -1;
    const std::set<ProcessBirth> tree = livingProcessTree(group, aliveMembers());
    seen_.insert(tree.begin(), tree.end());
  }

  void signalTree(int signal) {
    refresh();
    if (groupHasTrackedMember()) {
      ::kill(-target_.pgid, signal);
    }
    for (const ProcessBirth& birth : aliveMembers()) {
      const std::optional<ProcInfo> info = ProcInfo::lookup(birth.pid);
      if (!info || info->pgid == target_.pgid || info->isZombie ||
          info->birth.startSec != birth.startSec || info->birth.startUsec != birth.startUsec) {
        continue;
      }
      ::kill(birth.pid, signal);
    }
  }

private:
  const TerminationTarget& target_;
  std::set<ProcessBirth> seen_;  // ordered by pid first
};

// A sleep that the caller's cancellation does not reach.
asio::awaitable<void> uncancellableSleep(EngineClock& clock, Duration duration) {
  co_await asio::co_spawn(
      co_await asio::this_coro::executor, clock.sleepFor(duration),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<bool> awaitTreeExit(Tracker& tracker, Duration wait, Duration poll,
                                    EngineClock& clock) {
  const Duration deadline = clock.now() + wait;
  while (clock.now() < deadline) {
    // Never shortened to the time left: a step may last one poll longer than its wait.
    co_await uncancellableSleep(clock, poll);
    tracker.refresh();
    if (tracker.aliveMembers().empty()) {
      co_return true;
    }
  }
  tracker.refresh();
  co_return tracker.aliveMembers().empty();
}

asio::awaitable<std::optional<ExitStatus>> awaitExit(std::shared_ptr<SpawnedProcess> process) {
  co_return co_await process->waitForExit();
}

asio::awaitable<std::optional<ExitStatus>> runStopCommand(const TerminationTarget& target,
                                                          Duration limit, EngineClock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<SpawnedProcess> command;
  try {
    command = ProcessLauncher::launch(executor, *target.stopCommandArgv, target.cwd, target.env,
                                      false, target.sandbox);
  } catch (const PierwickError&) {
    // A stop command that cannot start leaves the signals to do the work.
    co_return std::nullopt;
  }
  const ExitTask exit(executor, awaitExit(command));
  const std::optional<std::optional<ExitStatus>> status = co_await valueOf(exit, limit, clock);
  if (status) {
    co_return *status;
  }
  // A command that ends only once told to has not done its work.
  co_await endProcess(*command, exit, Duration::seconds(1), clock);
  co_return std::nullopt;
}

asio::awaitable<TerminationReport> terminateUncancellable(TerminationTarget target,
                                                          TerminatorTiming timing,
                                                          EngineClock& clock,
                                                          TrackObserver onTrack) {
  TerminationReport report;
  if (target.stopCommandArgv) {
    report.stopCommandStatus = co_await runStopCommand(target, timing.graceTimeout, clock);
  }
  const auto track = [&onTrack](const std::vector<ProcessBirth>& births) {
    if (onTrack) {
      onTrack(births);
    }
  };
  Tracker tracker(target);
  tracker.refresh();
  track(tracker.aliveMembers());
  if (tracker.aliveMembers().empty()) {
    report.finalStep = TerminationReport::Step::none;
    co_return report;
  }
  const std::tuple<TerminationReport::Step, int, Duration> steps[] = {
      {TerminationReport::Step::signal, target.stopSignal, timing.graceTimeout},
      {TerminationReport::Step::term, SIGTERM, timing.termTimeout},
      {TerminationReport::Step::kill, SIGKILL, Duration::seconds(1)},
  };
  for (const auto& [step, signal, wait] : steps) {
    tracker.signalTree(signal);
    if (co_await awaitTreeExit(tracker, wait, timing.poll, clock)) {
      track({});
      report.finalStep = step;
      co_return report;
    }
    track(tracker.aliveMembers());
  }
  report.finalStep = TerminationReport::Step::kill;
  report.survivors = tracker.aliveMembers();
  co_return report;
}

}  // namespace

std::string_view stepName(TerminationReport::Step step) {
  switch (step) {
    case TerminationReport::Step::none:
      return "none";
    case TerminationReport::Step::signal:
      return "signal";
    case TerminationReport::Step::term:
      return "term";
    case TerminationReport::Step::kill:
      return "kill";
  }
  return "none";
}

asio::awaitable<TerminationReport> ProcessTerminator::terminate(TerminationTarget target,
                                                                TerminatorTiming timing,
                                                                EngineClock& clock,
                                                                TrackObserver onTrack) {
  // The body runs without the caller's cancellation slot, so no wait in it is cut short.
  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      terminateUncancellable(std::move(target), timing, clock, std::move(onTrack)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

std::set<ProcessBirth> livingProcessTree(std::int32_t pgid,
                                         const std::vector<ProcessBirth>& knownBirths) {
  const ProcessTableSnapshot table = ProcessTableSnapshot::read();
  std::multimap<std::int32_t, const ProcInfo*> children;
  for (const ProcInfo& row : table.rows) {
    children.emplace(row.ppid, &row);
  }
  std::set<ProcessBirth> tree;
  std::vector<std::int32_t> stack;
  for (const ProcessBirth& birth : knownBirths) {
    if (isAliveIn(table, birth) && tree.insert(birth).second) {
      stack.push_back(birth.pid);
    }
  }
  if (pgid > 0) {
    for (const ProcInfo& row : table.rows) {
      if (row.pgid == pgid && !row.isZombie && tree.insert(row.birth).second) {
        stack.push_back(row.pid);
      }
    }
  }
  std::set<std::int32_t> expanded;
  while (!stack.empty()) {
    const std::int32_t pid = stack.back();
    stack.pop_back();
    if (!expanded.insert(pid).second) {
      continue;
    }
    const auto [first, last] = children.equal_range(pid);
    for (auto child = first; child != last; ++child) {
      if (!child->second->isZombie) {
        tree.insert(child->second->birth);
        stack.push_back(child->second->pid);
      }
    }
  }
  return tree;
}

}  // namespace pierwick
