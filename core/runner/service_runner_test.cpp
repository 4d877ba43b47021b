// Tests of the service runner over real processes on real pseudo-terminals, started through the
// spawn helper: what a run logs and publishes and in which order, readiness and the restart
// cycle on the manual clock, stops that must escalate, the clean-up of what a crashed run left
// behind, and concurrent calls that must never leave two runs alive.
#include "core/runner/service_runner.h"

#include <signal.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/manual_clock.h"
#include "core/health/health_probe_factory.h"
#include "core/testing/event_recorder.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::TempDir;

std::string processName(const ProcessState& state) {
  static const std::vector<std::string> names = {"stopped", "starting", "running", "stopping",
                                                 "exited"};
  return names[state.value.index()];
}

using Events = std::vector<RunnerEvent>;

// Every log line's text, in delivery order.
std::vector<std::string> linesIn(const Events& events) {
  std::vector<std::string> texts;
  for (const RunnerEvent& event : events) {
    if (const auto* logs = std::get_if<RunnerEvent::Logs>(&event.value)) {
      for (const StyledLine& line : logs->lines) {
        texts.push_back(line.text());
      }
    }
  }
  return texts;
}
bool containsLine(const Events& events, std::string_view text) {
  const std::vector<std::string> all = linesIn(events);
  return std::find(all.begin(), all.end(), text) != all.end();
}
std::size_t countLines(const Events& events, std::string_view prefix) {
  std::size_t count = 0;
  for (const std::string& line : linesIn(events)) {
    count += line.starts_with(prefix) ? 1 : 0;
  }
  return count;
}
// The detail of every health result, in delivery order.
std::vector<std::string> healthDetailsIn(const Events& events) {
  std::vector<std::string> details;
  for (const RunnerEvent& event : events) {
    if (const auto* health = std::get_if<RunnerEvent::Health>(&event.value)) {
      details.push_back(health->result.detail);
    }
  }
  return details;
}
std::optional<ServiceSnapshot> lastState(const Events& events) {
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (const auto* state = std::get_if<RunnerEvent::State>(&event->value)) {
      return state->snapshot;
    }
  }
  return std::nullopt;
}
// A compact trace: "state:<summary>" for states and each line's text.
std::vector<std::string> traceOf(const Events& events) {
  std::vector<std::string> items;
  for (const RunnerEvent& event : events) {
    if (const auto* state = std::get_if<RunnerEvent::State>(&event.value)) {
      items.push_back("state:" + processName(state->snapshot.process));
    } else if (const auto* logs = std::get_if<RunnerEvent::Logs>(&event.value)) {
      for (const StyledLine& line : logs->lines) {
        items.push_back(line.text());
      }
    }
  }
  return items;
}

// Keeps every event the runner delivers, and wakes tests waiting for a condition on them.
class Recorder : public test::EventRecorder<RunnerEvent> {
public:
  std::vector<std::string> lockedTrace() const { return read(traceOf); }
  bool lockedHasLine(std::string_view text) const {
    return read([text](const Events& events) { return containsLine(events, text); });
  }
  std::size_t lockedCount(std::string_view prefix) const {
    return read([prefix](const Events& events) { return countLines(events, prefix); });
  }
  std::vector<std::string> lockedHealthDetails() const { return read(healthDetailsIn); }
  std::vector<std::string> lockedLines() const { return read(linesIn); }
};

Recorder::Condition hasLine(std::string text) {
  return [text](const Events& events) { return containsLine(events, text); };
}
Recorder::Condition lineCount(std::string prefix, std::size_t count) {
  return [prefix, count](const Events& events) { return countLines(events, prefix) >= count; };
}
Recorder::Condition healthCount(std::size_t count) {
  return [count](const Events& events) { return healthDetailsIn(events).size() >= count; };
}
Recorder::Condition lastSummary(ServiceSummary summary) {
  return [summary](const Events& events) {
    const std::optional<ServiceSnapshot> state = lastState(events);
    return state && state->summary() == summary;
  };
}
Recorder::Condition lastProcess(std::string_view name) {
  return [name](const Events& events) {
    const std::optional<ServiceSnapshot> state = lastState(events);
    return state && processName(state->process) == name;
  };
}

struct Fixture {
  TempDir folder;
  ManualClock clock;
  Recorder recorder;
  BlockingPool pool{2};
  std::shared_ptr<RunLedger> ledger = runBlocking(RunLedger::open(pool, folder.path()));

  LaunchContext context(std::string command) const {
    LaunchContext context;
    context.appID = AppID::random();
    context.projectDirectory = folder.path();
    context.baseEnvironment = {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.path().string()}};
    context.app.shell = ShellMode::direct;
    context.service = ServiceConfig("web", std::move(command));
    return context;
  }

  RunnerDependencies dependencies() {
    return RunnerDependencies{
        .clock = clock, .pool = pool, .ledger = ledger, .sink = recorder.sink()};
  }
  static RunnerTunables tunables() {
    RunnerTunables tunables;
    tunables.stopTiming = TerminatorTiming{Duration::milliseconds(200), Duration::milliseconds(200),
                                           Duration::milliseconds(20)};
    return tunables;
  }

  // Lets the manual clock's sleepers that are due now (or after `by`) wake, once the runner has
  // gone to sleep on it.
  asio::awaitable<void> advanceWhenAsleep(Duration by, std::size_t sleepers = 1) {
    auto asleep = [this, sleepers] { return clock.sleeperCount() >= sleepers; };
    co_await test::until(std::move(asleep), std::chrono::milliseconds(5));
    clock.advance(by);
  }
};

TEST(ServiceRunner, LogsOutputInOrderAndFlushesAPartialLineAfterAQuietTime) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto runner = ServiceRunner::create(executor, fixture.context("printf 'a\\nb'; sleep 2"),
                                        fixture.dependencies(), fixture.tunables());
    EXPECT_TRUE(co_await runner->start(true));
    EXPECT_FALSE(co_await runner->start(true));  // already starting: nothing changes
    co_await fixture.recorder.until(hasLine("b"));
    const std::vector<std::string> trace = fixture.recorder.lockedTrace();
    const std::vector<std::string> expected = {"state:starting", "▸ starting (run 1)", "a",
                                               "state:running", "b"};
    EXPECT_EQ(trace, expected);
    const LogPage page = co_await runner->logPage(std::nullopt, 10);
    EXPECT_EQ(page.lines.size(), 3u);
    if (page.lines.size() == 3) {
      // "b" waited for the quiet time after the output that left it unterminated.
      EXPECT_GE(page.lines[2].timestamp - page.lines[1].timestamp, std::chrono::milliseconds(240));
    }
    EXPECT_TRUE(co_await runner->stop());
    co_await runner->flushEvents();
    const std::vector<std::string> lines = fixture.recorder.lockedLines();
    EXPECT_EQ(lines.back(), "▸ stopped");
    const ProcessState stopped = (co_await runner->snapshot()).process;
    EXPECT_TRUE(stopped.is<ProcessState::Exited>() &&
                std::get<ProcessState::Exited>(stopped.value).requested);
    EXPECT_TRUE((co_await fixture.ledger->entries()).empty());
  }());
}

TEST(ServiceRunner, FlushEventsWaitsForASlowConsumerToSeeThePendingLines) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    RunnerDependencies dependencies = fixture.dependencies();
    RunnerTunables tunables = fixture.tunables();
    tunables.log.flushInterval = Duration::seconds(3600);  // only flushEvents sends them
    RunnerDependencies::Sink recording = dependencies.sink;
    dependencies.sink = [recording](RunnerEvent event) -> asio::awaitable<void> {
      asio::steady_timer slow(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await slow.async_wait(asio::use_awaitable);
      co_await recording(std::move(event));
    };
    auto runner =
        ServiceRunner::create(executor, fixture.context("true"), dependencies, std::move(tunables));
    co_await runner->appendNotice("one");
    co_await runner->appendNotice("two");
    EXPECT_TRUE(fixture.recorder.lockedLines().empty());
    co_await runner->flushEvents();
    const std::vector<std::string> expected = {"▸ one", "▸ two"};
    EXPECT_EQ(fixture.recorder.lockedLines(), expected);
  }());
}

TEST(ServiceRunner, AStalledSinkGetsOfTheLinesThatWaitedWhatTheLogKept) {
  // The line cap, then the byte cap, each cutting the 500 lines that pile up behind the stall.
  const std::pair<std::int64_t, std::int64_t> caps[] = {{20, LogBuffer::defaultByteCap},
                                                        {LogBuffer::defaultLineCap, 1000}};
  for (const auto& [lineCap, byteCap] : caps) {
    SCOPED_TRACE(lineCap);
    Fixture fixture;
    runBlocking([&fixture, lineCap, byteCap]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      RunnerDependencies dependencies = fixture.dependencies();
      RunnerTunables tunables = fixture.tunables();
      tunables.log.lineCap = lineCap;
      tunables.log.byteCap = byteCap;
      tunables.aliveConfirmDelay = Duration::seconds(3600);  // no state change among the batches
      const OneShot<void> release;
      RunnerDependencies::Sink recording = dependencies.sink;
      dependencies.sink = [recording, release](RunnerEvent event) -> asio::awaitable<void> {
        co_await release.wait();
        co_await recording(std::move(event));
      };
      // The pause lets "▸ starting (run 1)" go out as a batch of its own, which the lines then
      // join while it waits.
      auto runner = ServiceRunner::create(executor, fixture.context("sleep 0.2; seq 1 500"),
                                          dependencies, std::move(tunables));
      co_await runner->start(true);
      co_await runner->waitForFinalize();
      release.resolve();
      co_await runner->flushEvents();

      const LogPage kept = co_await runner->logPage(std::nullopt, 1000);
      EXPECT_LT(kept.lines.size(), 100u);
      std::vector<std::string> expected = {"state:starting"};
      for (const StyledLine& line : kept.lines) {
        expected.push_back(line.text());
      }
      expected.push_back("state:exited");
      EXPECT_EQ(fixture.recorder.lockedTrace(), expected);
    }());
  }
}

TEST(ServiceRunner, SendsInputToTheProcessAndRefusesItWhenNothingRuns) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto runner = ServiceRunner::create(executor, fixture.context("read x; echo got $x"),
                                        fixture.dependencies(), fixture.tunables());
    bool refused = false;
    try {
      co_await runner->sendInput("early");
    } catch (const PierwickError& error) {
      refused =
          error.code() == PierwickError::Code::notFound && error.message() == "web is not running";
    }
    EXPECT_TRUE(refused);
    co_await runner->start(true);
    co_await runner->sendInput("hello");
    co_await fixture.recorder.until(hasLine("got hello"));
    co_await fixture.recorder.until(hasLine("▸ exited with code 0"));
    co_await fixture.recorder.until(lastProcess("exited"));
  }());
}

TEST(ServiceRunner, RestartsWithBackoffUntilRestartsPause) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    LaunchContext context = fixture.context("exit 3");
    context.service.restart.policy = RestartPolicyKind::onFailure;
    context.service.restart.maxRetries = 3;
    auto runner =
        ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    co_await fixture.recorder.until(hasLine("▸ restarting in 1s (attempt 1/3)"));
    co_await fixture.advanceWhenAsleep(Duration::seconds(1));
    co_await fixture.recorder.until(hasLine("▸ restarting in 2s (attempt 2/3)"));
    co_await fixture.advanceWhenAsleep(Duration::seconds(2));
    co_await fixture.recorder.until(hasLine("▸ restarting in 4s (attempt 3/3)"));
    co_await fixture.advanceWhenAsleep(Duration::seconds(4));
    co_await fixture.recorder.until(hasLine("▸ restarts paused after 3 attempts"));
    co_await fixture.recorder.until(lastSummary(ServiceSummary::crashed));
    const ServiceSnapshot snapshot = co_await runner->snapshot();
    EXPECT_TRUE(snapshot.restart.paused);
    EXPECT_EQ(snapshot.restart.attempts, 3);
    EXPECT_EQ(fixture.recorder.lockedTrace().back(), "state:exited");
    EXPECT_EQ(fixture.recorder.lockedCount("▸ starting (run "), 4u);
    EXPECT_EQ(co_await runner->waitUntilReady(Duration::seconds(1)), ReadyOutcome::exited);
    // A user's start counts afresh.
    co_await runner->start(true);
    co_await fixture.recorder.until(lineCount("▸ restarting in 1s (attempt 1/3)", 2));
    EXPECT_TRUE(co_await runner->stop());  // cancels the scheduled restart
    EXPECT_EQ(co_await runner->waitUntilReady(Duration::seconds(1)), ReadyOutcome::exited);
  }());
}

// A service that left the configuration keeps running until it is stopped, but a crash ends it
// for good: nothing restarts a service the configuration no longer has.
TEST(ServiceRunner, ACrashAfterTheServiceLeftTheConfigurationIsNotRestarted) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    LaunchContext context = fixture.context("read x; exit 3");
    context.service.restart.policy = RestartPolicyKind::always;
    auto runner =
        ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    co_await runner->markRemovedFromConfig();
    co_await runner->sendInput("crash");
    co_await fixture.recorder.until(hasLine("▸ exited with code 3"));
    co_await fixture.recorder.until(lastProcess("exited"));
    const ServiceSnapshot snapshot = co_await runner->snapshot();
    EXPECT_FALSE(snapshot.restart.nextAttemptIn);
    EXPECT_EQ(fixture.recorder.lockedCount("▸ restarting"), 0U);
  }());
}

TEST(ServiceRunner, SixtySecondsOfReadinessStartTheAttemptsAfresh) {
  struct Case {
    Duration readyFor;
    std::string nextRestart;
  };
  const std::vector<Case> cases = {
      {Duration::seconds(60), "▸ restarting in 1s (attempt 1/3)"},
      {Duration::seconds(59), "▸ restarting in 2s (attempt 2/3)"},
  };
  for (const Case& current : cases) {
    Fixture fixture;
    runBlocking([&fixture, &current]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      LaunchContext context = fixture.context("read x; exit 1");
      context.service.restart.policy = RestartPolicyKind::onFailure;
      context.service.restart.maxRetries = 3;
      context.service.readyAfter = Duration::seconds(1);
      auto runner =
          ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
      co_await runner->start(true);
      co_await fixture.advanceWhenAsleep(Duration::seconds(1));  // ready after 1 s
      EXPECT_EQ(co_await runner->waitUntilReady(Duration::seconds(5)), ReadyOutcome::ready);
      co_await runner->sendInput("crash");
      co_await fixture.recorder.until(hasLine("▸ restarting in 1s (attempt 1/3)"));
      co_await fixture.advanceWhenAsleep(Duration::seconds(1));
      co_await fixture.recorder.until(hasLine("▸ starting (run 2)"));
      co_await fixture.advanceWhenAsleep(Duration::seconds(1));
      EXPECT_EQ(co_await runner->waitUntilReady(Duration::seconds(5)), ReadyOutcome::ready);
      fixture.clock.advance(current.readyFor);
      co_await runner->sendInput("crash");
      co_await fixture.recorder.until(lineCount("▸ restarting in ", 2));
      const std::vector<std::string> lines = fixture.recorder.lockedLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), current.nextRestart),
                current.nextRestart.ends_with("(attempt 1/3)") ? 2 : 1);
      co_await runner->stop();
    }());
  }
}

TEST(ServiceRunner, EscalatesTheStopOfATreeThatIgnoresTermAndInt) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto runner = ServiceRunner::create(
        executor, fixture.context("trap '' TERM INT; sleep 1000 & sleep 1000; wait"),
        fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    co_await fixture.recorder.until(lastProcess("running"));
    const ServiceSnapshot running = co_await runner->snapshot();
    const std::int32_t group = running.rootProcess->pid;
    EXPECT_FALSE(livingProcessTree(group, {}).empty());
    EXPECT_TRUE(co_await runner->stop());
    co_await runner->flushEvents();
    const std::vector<std::string> lines = fixture.recorder.lockedLines();
    EXPECT_EQ(lines.back(), "▸ stopped");
    EXPECT_EQ(fixture.recorder.lockedCount("▸ warning: "), 0u);
    EXPECT_TRUE(livingProcessTree(group, {}).empty());
    const ServiceSnapshot stopped = co_await runner->snapshot();
    EXPECT_EQ(stopped.process,
              (ProcessState{ProcessState::Exited{ExitStatus::signaled(SIGKILL), true}}));
    EXPECT_FALSE(co_await runner->stop());  // nothing left to stop
  }());
}

TEST(ServiceRunner, EndsACrashedRunsBackgroundChildBeforeTheRestart) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    LaunchContext context =
        // The child ignores the hang-up the terminal sends when the shell, its session leader,
        // exits, as a daemonising child would.
        fixture.context("trap '' HUP; sleep 1000 & echo $! > child.pid; exit 1");
    context.service.restart.policy = RestartPolicyKind::onFailure;
    context.service.restart.maxRetries = 1;
    auto runner =
        ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    co_await fixture.recorder.until(hasLine("▸ restarting in 1s (attempt 1/1)"));
    EXPECT_TRUE(fixture.recorder.lockedHasLine("▸ cleaning up 1 leftover process(es)"));
    std::int32_t child = 0;
    std::ifstream(fixture.folder.path() / "child.pid") >> child;
    EXPECT_GT(child, 0);
    co_await fixture.advanceWhenAsleep(Duration::seconds(1));
    co_await fixture.recorder.until(hasLine("▸ starting (run 2)"));
    EXPECT_FALSE(ProcessBirth::current(child).has_value());
    co_await fixture.recorder.until(hasLine("▸ restarts paused after 1 attempts"));
    co_await runner->stop();
  }());
}

// Start and stop return once the ledger's writes have landed; writes that fail must neither hold
// them up nor refuse the run.
TEST(ServiceRunner, RunsAndStopsWhenTheLedgerCannotBeWritten) {
  Fixture fixture;
  std::ofstream(fixture.folder.path() / "state");  // where the state folder belongs
  fixture.ledger = runBlocking(RunLedger::open(fixture.pool, fixture.folder.path() / "state"));
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto runner = ServiceRunner::create(executor, fixture.context("sleep 1000"),
                                        fixture.dependencies(), fixture.tunables());
    EXPECT_TRUE(co_await runner->start(true));
    EXPECT_TRUE(co_await runner->stop());
    co_await runner->flushEvents();
    EXPECT_EQ(fixture.recorder.lockedLines().back(), "▸ stopped");
  }());
}

TEST(ServiceRunner, ConcurrentStartsRestartsAndStopsLeaveAtMostOneRun) {
  Fixture fixture;
  runBlocking(
      [&fixture]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto runner = ServiceRunner::create(executor, fixture.context("sleep 1000"),
                                            fixture.dependencies(), fixture.tunables());
        auto call = [](std::shared_ptr<ServiceRunner> target, int index) -> asio::awaitable<void> {
          try {
            switch (index % 3) {
              case 0:
                co_await target->start(true);
                break;
              case 1:
                co_await target->stop();
                co_await target->start(true);
                break;
              default:
                co_await target->stop();
                break;
            }
          } catch (const PierwickError&) {
            // "web is stopping": a start that met a stop under way.
          }
        };
        std::vector<Task<void>> calls;
        for (int index = 0; index < 20; ++index) {
          calls.emplace_back(executor, call(runner, index));
        }
        for (const Task<void>& task : calls) {
          co_await task.result();
        }
        const std::vector<LedgerEntry> entries = co_await fixture.ledger->entries();
        EXPECT_LE(entries.size(), 1u);
        const ServiceSnapshot snapshot = co_await runner->snapshot();
        if (snapshot.process.isActive()) {
          EXPECT_EQ(entries.size(), 1u);
        }
        co_await runner->stop();
        EXPECT_TRUE((co_await fixture.ledger->entries()).empty());
        for (const LedgerEntry& entry : entries) {
          EXPECT_TRUE(livingProcessTree(entry.pgid, {}).empty());
        }
      }(),
      4);
}

TEST(ServiceRunner, ReportsAFailedStartAndADockerBlock) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    LaunchContext missing = fixture.context("true");
    missing.service.cwd = "missing";
    auto runner =
        ServiceRunner::create(executor, missing, fixture.dependencies(), fixture.tunables());
    bool failed = false;
    try {
      co_await runner->start(true);
    } catch (const PierwickError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    co_await runner->flushEvents();
    EXPECT_EQ(fixture.recorder.lockedCount("▸ failed to start: working directory missing"), 1u);

    RunnerDependencies dependencies = fixture.dependencies();
    dependencies.dockerStatus = [](const Environment&) {
      return DockerDaemon::Status{DockerDaemon::Unreachable{"/run/docker.sock"}};
    };
    auto docker = ServiceRunner::create(executor, fixture.context("docker compose up"),
                                        dependencies, fixture.tunables());
    bool blocked = false;
    try {
      co_await docker->start(true);
    } catch (const PierwickError& error) {
      blocked = error.code() == PierwickError::Code::dockerUnavailable;
    }
    EXPECT_TRUE(blocked);
    co_await docker->flushEvents();
    EXPECT_TRUE(fixture.recorder.lockedHasLine(
        "▸ Docker isn't running: nothing answered at /run/docker.sock"));
    const ServiceSnapshot snapshot = co_await docker->snapshot();
    EXPECT_EQ(snapshot.readiness, (Readiness{Readiness::Blocked{"Docker isn't running"}}));
    EXPECT_TRUE(co_await docker->stop());  // clears the block
  }());
}

// A worktree copy shares the main copy's ports: a port that answers but is held by someone else
// (here the test itself) must not make the copy ready. The main copy's check takes any answer.
TEST(ServiceRunner, AWorktreeCopyIsHealthyOnlyOnAListenerOfItsOwn) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(executor, {asio::ip::address_v4::loopback(), 0});
    const int port = listener.local_endpoint().port();
    BlockingPool pool(1);
    RunnerDependencies dependencies = fixture.dependencies();
    dependencies.probeFactory = [&pool](const ResolvedLaunchSpec& spec) {
      return HealthProbeFactory::make(spec.health, spec, pool);
    };
    const auto checkedContext = [&fixture, port](std::optional<std::string> worktree) {
      LaunchContext context = fixture.context("sleep 30");
      context.service.health = HealthCheckSpec{TCPCheck{"127.0.0.1", port}};
      if (worktree) {
        context.pierwickEnvironment["PIERWICK_WORKTREE"] = *worktree;
      }
      return context;
    };

    auto copy = ServiceRunner::create(executor, checkedContext("feature-x"), dependencies,
                                      fixture.tunables());
    co_await copy->start(true);
    co_await fixture.recorder.until(healthCount(1));
    co_await copy->stop();
    EXPECT_EQ(fixture.recorder.lockedHealthDetails().front(),
              fmt::format("port {} answered, but not by feature-x's web", port));

    Recorder mainRecorder;
    dependencies.sink = mainRecorder.sink();
    auto mainCopy = ServiceRunner::create(executor, checkedContext(std::nullopt), dependencies,
                                          fixture.tunables());
    co_await mainCopy->start(true);
    co_await mainRecorder.until(healthCount(1));
    co_await mainCopy->stop();
    co_await mainCopy->flushEvents();  // nothing reaches mainRecorder once it is gone
    EXPECT_EQ(mainRecorder.lockedHealthDetails().front(), "connected");
  }());
}

// Without a probe factory of their own, runs are checked by the standard probes.
TEST(ServiceRunner, ChecksHealthWithTheStandardProbesByDefault) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(executor, {asio::ip::address_v4::loopback(), 0});
    LaunchContext context = fixture.context("sleep 30");
    context.service.health =
        HealthCheckSpec{TCPCheck{"127.0.0.1", listener.local_endpoint().port()}};
    auto runner =
        ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    co_await fixture.recorder.until(healthCount(1));
    co_await runner->stop();
    EXPECT_EQ(fixture.recorder.lockedHealthDetails().front(), "connected");
  }());
}

// The caller gives up while the start makes the run's probe, after the spawn: the start still
// finishes, so the run is checked and its stop ends it, instead of a process nobody watches.
TEST(ServiceRunner, AStartCancelledOnceItsProcessExistsStillChecksTheRun) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(executor, {asio::ip::address_v4::loopback(), 0});
    asio::cancellation_signal giveUp;
    RunnerDependencies dependencies = fixture.dependencies();
    dependencies.probeFactory = [&giveUp, &fixture](const ResolvedLaunchSpec& spec) {
      giveUp.emit(asio::cancellation_type::terminal);
      return HealthProbeFactory::make(spec.health, spec, fixture.pool);
    };
    LaunchContext context = fixture.context("sleep 30");
    context.service.health =
        HealthCheckSpec{TCPCheck{"127.0.0.1", listener.local_endpoint().port()}};
    auto runner = ServiceRunner::create(executor, context, dependencies, fixture.tunables());
    auto cancellable = asio::bind_cancellation_slot(giveUp.slot(), asio::use_awaitable);
    const bool started = co_await asio::co_spawn(executor, runner->start(true), cancellable);
    EXPECT_TRUE(started);
    co_await fixture.recorder.until(healthCount(1));
    EXPECT_EQ(fixture.recorder.lockedHealthDetails().front(), "connected");
    EXPECT_TRUE(co_await runner->stop());
    EXPECT_EQ((co_await runner->snapshot()).summary(), ServiceSummary::stopped);
  }());
}

// A wait for readiness of a run that is not ready yet ends when its time is up, or when its
// caller gives up; neither touches the run.
TEST(ServiceRunner, AWaitForReadinessEndsTimedOutOrCancelled) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    LaunchContext context = fixture.context("sleep 30");
    context.service.readyAfter = Duration::seconds(60);
    auto runner =
        ServiceRunner::create(executor, context, fixture.dependencies(), fixture.tunables());
    co_await runner->start(true);
    // Asleep on the clock: the ready-after delay, then the wait's own time limit.
    const Task<ReadyOutcome> timingOut(executor, runner->waitUntilReady(Duration::seconds(5)));
    co_await fixture.advanceWhenAsleep(Duration::seconds(5), 2);
    EXPECT_EQ(co_await timingOut.result(), ReadyOutcome::timedOut);

    const Task<ReadyOutcome> givenUp(executor, runner->waitUntilReady(Duration::seconds(5)));
    auto waiting = [&fixture] { return fixture.clock.sleeperCount() >= 2; };
    co_await test::until(std::move(waiting), std::chrono::milliseconds(5));
    givenUp.cancel();
    EXPECT_EQ(co_await givenUp.result(), ReadyOutcome::cancelled);
    EXPECT_EQ((co_await runner->snapshot()).summary(), ServiceSummary::starting);
    co_await runner->stop();
  }());
}

// A start the engine blocks says why in the log and starts nothing.
TEST(ServiceRunner, ABlockedStartLogsWhyAndStartsNothing) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    RunnerDependencies dependencies = fixture.dependencies();
    dependencies.startBlocked = [](const ServiceID&) {
      return std::optional<PierwickError>(
          PierwickError(PierwickError::Code::sandboxUnavailable, "the sandbox is not enforced"));
    };
    auto runner = ServiceRunner::create(executor, fixture.context("sleep 30"), dependencies,
                                        fixture.tunables());
    std::optional<PierwickError> refusal;
    try {
      co_await runner->start(true);
    } catch (const PierwickError& error) {
      refusal = error;
    }
    EXPECT_EQ(refusal ? refusal->message() : "", "the sandbox is not enforced");
    co_await runner->flushEvents();
    EXPECT_TRUE(fixture.recorder.lockedHasLine("▸ not started: the sandbox is not enforced"));
    EXPECT_FALSE((co_await runner->snapshot()).rootProcess);
  }());
}

}  // namespace
}  // namespace pierwick
