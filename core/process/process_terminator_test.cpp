// Tests of stopping real process trees in timed steps. The waits run on a ManualClock that the
// test moves on whenever the stop sleeps, with a short real pause so that the processes have a
// moment to act on their signals.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/task.h"
#include "core/process/process_terminator.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Step = TerminationReport::Step;
using test::runBlocking;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs the stop, moving the clock on by 50 ms each time the stop waits.
asio::awaitable<TerminationReport> stop(TerminationTarget target, TerminatorTiming timing,
                                        ManualClock& clock, TrackObserver onTrack = {}) {
  const Task<TerminationReport> stopping(
      co_await asio::this_coro::executor,
      ProcessTerminator::terminate(std::move(target), timing, clock, std::move(onTrack)));
  while (!stopping.isFinished()) {
    co_await pause(std::chrono::milliseconds(2));
    if (clock.sleeperCount() > 0) {
      clock.advance(Duration::milliseconds(50));
    }
  }
  co_return co_await stopping.result();
}

using TreeCondition = std::function<bool(const std::set<ProcessBirth>&)>;

// Starts `script` and waits until its living tree meets `ready`.
asio::awaitable<std::shared_ptr<SpawnedProcess>> startTree(std::string script,
                                                           TreeCondition ready) {
  const auto executor = co_await asio::this_coro::executor;
  const std::vector<std::string> argv{"/bin/sh", "-c", std::move(script)};
  std::shared_ptr<SpawnedProcess> process =
      ProcessLauncher::launch(executor, argv, "/", plainEnvironment);
  while (!ready(livingProcessTree(process->pgid(), {process->birth()}))) {
    co_await pause(std::chrono::milliseconds(1));
  }
  co_return process;
}

// Starts `script` and waits until its tree has `size` processes.
asio::awaitable<std::shared_ptr<SpawnedProcess>> startTree(std::string script, std::size_t size) {
  TreeCondition complete = [size](const std::set<ProcessBirth>& tree) {
    return tree.size() >= size;
  };
  co_return co_await startTree(std::move(script), std::move(complete));
}

// The processes of `births` that lead a session of their own.
std::size_t sessionLeadersIn(const auto& births) {
  return std::count_if(births.begin(), births.end(),
                       [](const ProcessBirth& birth) { return ::getsid(birth.pid) == birth.pid; });
}

TerminationTarget targetOf(const SpawnedProcess& process, int stopSignal = SIGINT) {
  TerminationTarget target;
  target.runID = process.runID();
  target.root = process.birth();
  target.pgid = process.pgid();
  target.stopSignal = stopSignal;
  target.cwd = "/";
  target.env = plainEnvironment;
  return target;
}

TEST(ProcessTerminator, FindsAndEndsADescendantInASessionOfItsOwn) {
  runBlocking([]() -> asio::awaitable<void> {
    // Background jobs of a script ignore SIGINT, so SIGTERM has to end them. The tree is
    // complete once the setsid child has left the script's session, not when it is first seen.
    TreeCondition complete = [](const std::set<ProcessBirth>& tree) {
      return tree.size() >= 3 && sessionLeadersIn(tree) == 2;
    };
    const auto process =
        co_await startTree("setsid sleep 60 & sleep 60 & wait", std::move(complete));
    std::vector<std::vector<ProcessBirth>> tracked;
    std::size_t ownSessions = 0;
    ManualClock clock;
    const TerminationReport report =
        co_await stop(targetOf(*process), TerminatorTiming::forStop(Duration::seconds(2)), clock,
                      [&](const std::vector<ProcessBirth>& births) {
                        if (tracked.empty()) {
                          ownSessions = sessionLeadersIn(births);
                        }
                        tracked.push_back(births);
                      });
    EXPECT_EQ(report.finalStep, Step::term);
    EXPECT_TRUE(report.survivors.empty());
    EXPECT_FALSE(report.stopCommandStatus);
    if (tracked.empty()) {
      ADD_FAILURE() << "nothing was tracked";
      co_return;
    }
    EXPECT_EQ(tracked.front().size(), 3U);
    for (const ProcessBirth& birth : tracked.front()) {
      EXPECT_FALSE(birth.isAlive());
    }
    // The root and the setsid sleep lead sessions of their own.
    EXPECT_EQ(ownSessions, 2U);
    EXPECT_TRUE(tracked.back().empty());
    EXPECT_EQ(co_await process->waitForExit(), ExitStatus::signaled(SIGINT));
  }());
}

TEST(ProcessTerminator, ATreeIgnoringItsSignalsEndsWithTheFinalKillAfterTheGrace) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto process = co_await startTree("trap '' INT TERM; sleep 60 & wait", 2);
    std::vector<std::size_t> trackedSizes;
    ManualClock clock;
    const TerminationReport report =
        co_await stop(targetOf(*process), TerminatorTiming::forStop(Duration::seconds(2)), clock,
                      [&trackedSizes](const std::vector<ProcessBirth>& births) {
                        trackedSizes.push_back(births.size());
                      });
    EXPECT_EQ(report.finalStep, Step::kill);
    EXPECT_TRUE(report.survivors.empty());
    EXPECT_GE(clock.now(), Duration::seconds(5));
    EXPECT_EQ(trackedSizes, (std::vector<std::size_t>{2, 2, 2, 0}));
    EXPECT_EQ(co_await process->waitForExit(), ExitStatus::signaled(SIGKILL));
  }());
}

TEST(ProcessTerminator, AHangingStopCommandGetsTermThenKill) {
  test::TempDir folder;
  const std::string record = (folder.path() / "signals").string();
  runBlocking([](std::string recordPath) -> asio::awaitable<void> {
    const auto process = co_await startTree("exec sleep 60", 1);
    TerminationTarget target = targetOf(*process);
    target.stopCommandArgv = {
        "/bin/sh", "-c", "trap 'echo TERM >> " + recordPath + "' TERM; while :; do sleep 1; done"};
    ManualClock clock;
    const TerminationReport report =
        co_await stop(target, TerminatorTiming::forStop(Duration::seconds(1)), clock);
    EXPECT_FALSE(report.stopCommandStatus);
    EXPECT_EQ(report.finalStep, Step::signal);
    EXPECT_GE(clock.now(), Duration::seconds(2));
    std::stringstream text;
    text << std::ifstream(recordPath).rdbuf();
    EXPECT_EQ(text.str(), "TERM\n");
  }(record));
}

TEST(ProcessTerminator, AStopCommandThatEndsTheServiceLeavesNothingToSignal) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto process = co_await startTree("exec sleep 60", 1);
    TerminationTarget target = targetOf(*process);
    target.stopCommandArgv = {"/bin/kill", "-KILL", std::to_string(process->pid())};
    // Wait for the reap too: a killed root is a zombie until then, and zombies are not alive.
    ManualClock clock;
    const TerminationReport report =
        co_await stop(target, TerminatorTiming::forStop(Duration::seconds(5)), clock);
    EXPECT_EQ(report.stopCommandStatus, ExitStatus::exited(0));
    EXPECT_EQ(report.finalStep, Step::none);
    EXPECT_LT(clock.now(), Duration::seconds(5));
  }());
}

TEST(ProcessTerminator, NeverSignalsAPidThatNowBelongsToAnotherProcess) {
  runBlocking([]() -> asio::awaitable<void> {
    ProcessBirth us = *ProcessBirth::current(::getpid());
    us.startUsec += 1;  // this pid, another start: some earlier process
    TerminationTarget target;
    target.root = us;
    target.pgid = ::getpgrp();
    target.knownBirths = {us};
    target.stopSignal = SIGKILL;
    ManualClock clock;
    const TerminationReport report =
        co_await stop(target, TerminatorTiming::forStop(Duration::seconds(1)), clock);
    EXPECT_EQ(report.finalStep, Step::none);
  }());
}

TEST(ProcessTerminator, ACancelledCallerStillWaitsOutTheSteps) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto process = co_await startTree("trap '' INT; exec sleep 60", 1);
    ManualClock clock;
    const Task<TerminationReport> stopping(
        co_await asio::this_coro::executor,
        ProcessTerminator::terminate(targetOf(*process),
                                     TerminatorTiming::forStop(Duration::seconds(1)), clock));
    stopping.cancel();
    while (!stopping.isFinished()) {
      co_await pause(std::chrono::milliseconds(2));
      if (clock.sleeperCount() > 0) {
        clock.advance(Duration::milliseconds(50));
      }
    }
    EXPECT_EQ((co_await stopping.result()).finalStep, Step::term);
    EXPECT_GE(clock.now(), Duration::seconds(1));
  }());
}

}  // namespace
}  // namespace pierwick
