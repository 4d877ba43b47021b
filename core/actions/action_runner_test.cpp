#include "core/actions/action_runner.h"

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/system_clock.h"
#include "core/process/process_launcher.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}};

struct Transcript {
  std::vector<std::string> lines;
  std::optional<ActionRunnerEvent::Ended> ended;
  int eventsAfterEnd = 0;
};

// The engine's side: handles each event before taking the next, from when `release` resolves
// when one is given. `seen` resolves once a line reads `awaited`.
asio::awaitable<Transcript> consume(EventStream<ActionRunnerEvent> events, std::string awaited = {},
                                    OneShot<void> seen = {},
                                    std::optional<OneShot<void>> release = std::nullopt) {
  if (release) {
    co_await release->wait();
  }
  Transcript transcript;
  while (std::optional<ActionRunnerEvent> event = co_await events.next()) {
    if (transcript.ended) {
      ++transcript.eventsAfterEnd;
    }
    if (const auto* logs = std::get_if<ActionRunnerEvent::Logs>(&event->value)) {
      for (const StyledLine& line : logs->lines) {
        transcript.lines.push_back(line.text());
        if (!awaited.empty() && line.text() == awaited) {
          seen.resolve();
        }
      }
    } else {
      transcript.ended = std::get<ActionRunnerEvent::Ended>(event->value);
    }
  }
  co_return transcript;
}

struct Launched {
  std::shared_ptr<ActionRunner> runner;
  Task<Transcript> consumer;
};

struct LineWatch {
  std::string text;
  OneShot<void> seen;
  std::optional<OneShot<void>> release;  // when set, the consumer waits for it
};

asio::awaitable<Launched> launchWatching(std::string command, ActionRunnerDependencies dependencies,
                                         ActionRunnerTunables tunables, LineWatch watch) {
  const auto executor = co_await asio::this_coro::executor;
  ResolvedLaunchSpec spec;
  spec.command = command;
  spec.argv = {"/bin/sh", "-c", command};
  spec.cwd = "/";
  spec.env = plainEnvironment;
  const RunID id = RunID::random();
  auto process = ProcessLauncher::launchWithTerminal(executor, spec.argv, spec.cwd, spec.env,
                                                     std::nullopt, id);
  if (dependencies.ledger) {
    // The engine's part: the run is recorded before its runner exists.
    LedgerEntry entry =
        LedgerEntry::make(AppID::random(), "action:config:test", id, process->birth(),
                          process->pgid(), {}, std::chrono::system_clock::now());
    co_await dependencies.ledger->record(std::move(entry));
  }
  auto runner = ActionRunner::create(executor, id, process, std::move(spec), dependencies,
                                     std::move(tunables));
  Task<Transcript> consumer(executor, consume(runner->events(), std::move(watch.text), watch.seen,
                                              std::move(watch.release)));
  co_return Launched{std::move(runner), std::move(consumer)};
}

asio::awaitable<Launched> launch(std::string command, ActionRunnerDependencies dependencies) {
  ActionRunnerTunables tunables;
  LineWatch none;
  co_return co_await launchWatching(std::move(command), std::move(dependencies),
                                    std::move(tunables), std::move(none));
}

// The engine's clock and pool, which outlive every runner and its clean-ups.
SystemClock realClock;
BlockingPool scanPool(1);

ActionRunnerDependencies runningOn(EngineClock& clock) {
  return ActionRunnerDependencies{.clock = clock, .pool = scanPool};
}

ActionRunnerDependencies realTime() { return runningOn(realClock); }

// Ends when the run has ended and the runner is released, so the stream finishes.
asio::awaitable<Transcript> transcriptOf(Launched launched) {
  co_await launched.runner->waitUntilEnded();
  co_await launched.runner->flushEvents();
  launched.runner.reset();
  co_return co_await launched.consumer.result();
}

asio::awaitable<Transcript> runToEnd(std::string command) {
  Launched launched = co_await launch(std::move(command), realTime());
  co_await launched.runner->run(std::nullopt);
  co_return co_await transcriptOf(std::move(launched));
}

TEST(ActionRunnerTest, ExitsAreReportedWithTheirEndLines) {
  const Transcript hi = runBlocking(runToEnd("echo hi"));
  ASSERT_EQ(hi.lines.size(), 3u);
  EXPECT_EQ(hi.lines[0], "▸ echo hi");
  EXPECT_EQ(hi.lines[1], "hi");
  EXPECT_TRUE(hi.lines[2].starts_with("▸ exited with code 0 in ")) << hi.lines[2];
  ASSERT_TRUE(hi.ended);
  EXPECT_EQ(hi.ended->state, ActionRunState::succeeded());
  EXPECT_FALSE(hi.ended->cancelledByUser);
  EXPECT_EQ(hi.eventsAfterEnd, 0);

  const Transcript three = runBlocking(runToEnd("exit 3"));
  ASSERT_TRUE(three.ended);
  EXPECT_EQ(three.ended->state, ActionRunState::failed(3));
  EXPECT_TRUE(three.lines.back().starts_with("▸ exited with code 3 in ")) << three.lines.back();

  const Transcript killed = runBlocking(runToEnd("kill -9 $$"));
  ASSERT_TRUE(killed.ended);
  EXPECT_EQ(killed.ended->state, ActionRunState::signaled(9));
  EXPECT_TRUE(killed.lines.back().starts_with("▸ killed by signal 9 (Killed) in "))
      << killed.lines.back();
}

TEST(ActionRunnerTest, ATimeLimitStopsTheRun) {
  ManualClock manualClock;
  const Transcript transcript = runBlocking([](ManualClock* clock) -> asio::awaitable<Transcript> {
    Launched launched = co_await launch("echo started; sleep 30", runningOn(*clock));
    co_await launched.runner->run(Duration::seconds(1));
    // The limit and then the terminator's waits run on the manual clock.
    auto asleep = [&clock] { return clock->sleeperCount() > 0; };
    co_await test::until(std::move(asleep));
    clock->advance(Duration::seconds(1));
    const Task<ActionRunState> ending(co_await asio::this_coro::executor,
                                      launched.runner->waitUntilEnded());
    auto ended = [&ending] { return ending.isFinished(); };
    co_await test::untilAdvancing(*clock, Duration::milliseconds(50), std::move(ended));
    co_return co_await transcriptOf(std::move(launched));
  }(&manualClock));
  ASSERT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.ended->state, ActionRunState::timedOut());
  EXPECT_FALSE(transcript.ended->cancelledByUser);
  const auto at = std::ranges::find(transcript.lines, "▸ timed out after 1s");
  ASSERT_NE(at, transcript.lines.end());
  ASSERT_NE(at + 1, transcript.lines.end());
  EXPECT_EQ(*(at + 1), "▸ stopping");
  EXPECT_TRUE(transcript.lines.back().starts_with("▸ timed out in ")) << transcript.lines.back();
}

TEST(ActionRunnerTest, TheUserCancelsACommandThatTrapsInterrupts) {
  const auto [transcript, first, second] =
      runBlocking([]() -> asio::awaitable<std::tuple<Transcript, ActionRunState, ActionRunState>> {
        // An interrupt before the trap is set would end the shell without it.
        OneShot<void> ready;
        auto output = std::make_shared<std::string>();
        auto watch = [ready, output](std::string_view bytes) {
          *output += bytes;
          if (output->find("ready") != std::string::npos) {
            ready.resolve();
          }
        };
        ActionRunnerDependencies watching = realTime();
        watching.rawOutput = std::move(watch);
        Launched launched = co_await launch(
            "trap 'echo interrupted; exit 0' INT; echo ready; while :; do sleep 1; done",
            std::move(watching));
        co_await launched.runner->run(std::nullopt);
        co_await ready.wait();
        const ActionRunState once = co_await launched.runner->cancel(true);
        const ActionRunState twice = co_await launched.runner->cancel(true);
        co_return std::make_tuple(co_await transcriptOf(std::move(launched)), once, twice);
      }());
  ASSERT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.ended->state, ActionRunState::cancelled());
  EXPECT_TRUE(transcript.ended->cancelledByUser);
  EXPECT_EQ(first, ActionRunState::cancelled());
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::ranges::count(transcript.lines, "▸ cancelling"), 1);
  EXPECT_TRUE(std::ranges::find(transcript.lines, "interrupted") != transcript.lines.end());
  EXPECT_TRUE(transcript.lines.back().starts_with("▸ cancelled in ")) << transcript.lines.back();
}

TEST(ActionRunnerTest, ABackgroundChildHoldingTheTerminalIsCleanedUp) {
  test::TempDir state;
  BlockingPool pool(2);
  const std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, state.path()));
  std::int32_t childPid = 0;
  const Transcript transcript = runBlocking(
      [](std::shared_ptr<RunLedger> runLedger, std::int32_t* child) -> asio::awaitable<Transcript> {
        ActionRunnerDependencies dependencies = realTime();
        dependencies.ledger = runLedger;
        Launched launched = co_await launch("trap '' HUP; sleep 30 & echo $!", dependencies);
        co_await launched.runner->run(std::nullopt);
        Transcript result = co_await transcriptOf(std::move(launched));
        if (result.lines.size() > 1) {
          *child = std::stoi(result.lines[1]);
        }
        co_return result;
      }(ledger, &childPid));
  ASSERT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.ended->state, ActionRunState::succeeded());
  ASSERT_GE(transcript.lines.size(), 2u);
  EXPECT_TRUE(
      transcript.lines[transcript.lines.size() - 2].starts_with("▸ exited with code 0 in "));
  EXPECT_EQ(transcript.lines.back(), "▸ cleaning up 1 leftover process(es)");
  // runBlocking returned after the detached clean-up: the child got SIGTERM and is gone.
  ASSERT_GT(childPid, 0);
  EXPECT_FALSE(ProcessBirth::current(childPid));
  EXPECT_TRUE(runBlocking(ledger->entries()).empty());
}

TEST(ActionRunnerTest, APartialLineIsSentAfterSilence) {
  const Transcript transcript = runBlocking([]() -> asio::awaitable<Transcript> {
    LineWatch watch;
    watch.text = "50%";
    const OneShot<void> seen = watch.seen;
    ActionRunnerTunables tunables;
    Launched launched = co_await launchWatching("printf 50%%; read answer; echo \"done $answer\"",
                                                realTime(), std::move(tunables), std::move(watch));
    co_await launched.runner->run(std::nullopt);
    // The line reaches the engine while the process still waits for input.
    co_await seen.wait();
    co_await launched.runner->process()->write("yes\n");
    co_return co_await transcriptOf(std::move(launched));
  }());
  ASSERT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.ended->state, ActionRunState::succeeded());
  EXPECT_EQ(transcript.lines[1], "50%");
  EXPECT_TRUE(std::ranges::find(transcript.lines, "done yes") != transcript.lines.end());
}

// 500 lines pile up behind a consumer that takes nothing until the run has ended: it then gets
// what the log kept in one batch, not the 500 lines the queue would otherwise have held.
TEST(ActionRunnerTest, AStalledConsumerGetsOfTheLinesThatWaitedWhatTheLogKept) {
  const auto [transcript, kept] =
      runBlocking([]() -> asio::awaitable<std::pair<Transcript, std::vector<std::string>>> {
        LineWatch watch;
        watch.release = OneShot<void>();
        const OneShot<void> release = *watch.release;
        ActionRunnerTunables tunables;
        tunables.log.lineCap = 20;
        Launched launched =
            co_await launchWatching("seq 1 500", realTime(), std::move(tunables), std::move(watch));
        co_await launched.runner->run(std::nullopt);
        co_await launched.runner->waitUntilEnded();
        const LogPage page = co_await launched.runner->logPage(std::nullopt, 100);
        std::vector<std::string> texts;
        for (const StyledLine& line : page.lines) {
          texts.push_back(line.text());
        }
        release.resolve();
        co_return std::make_pair(co_await transcriptOf(std::move(launched)), texts);
      }());
  EXPECT_EQ(kept.size(), 20u);
  EXPECT_EQ(transcript.lines, kept);
  ASSERT_TRUE(transcript.ended);
  EXPECT_EQ(transcript.ended->state, ActionRunState::succeeded());
}

TEST(ActionRunnerTest, EndLines) {
  EXPECT_EQ(ActionRunner::endLine(ActionRunState::running()), "running");
  EXPECT_EQ(ActionRunner::endLine(ActionRunState::signaled(15)),
            "killed by signal 15 (Terminated)");
  EXPECT_EQ(ActionRunner::endLine(ActionRunState::launchFailed("no shell")),
            "couldn't start: no shell");
  EXPECT_EQ(ActionRunner::endLine(ActionRunState::cancelled()), "cancelled");
}

}  // namespace
}  // namespace pierwick
