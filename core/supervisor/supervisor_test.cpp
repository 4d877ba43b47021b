// Tests of the supervisor over an app of three sh services, db <- web <- api, on real processes
// and the manual clock: stage order, a dependency that never gets ready, stop order, a stop that
// overtakes a start, a service removed while it runs, the wait for Docker, answers that come
// while a Docker check or a large input waits, and which Docker parts of a sandboxed app run
// outside its sandbox.
#include "core/supervisor/supervisor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/one_shot.h"
#include "core/docker/docker_environment.h"
#include "core/testing/event_recorder.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/stalled_unix_socket.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::TempDir;

class Recorder : public test::EventRecorder<RunnerEvent> {
public:
  // When `service` first logged `text`.
  std::optional<Date> firstLine(const std::string& service, std::string_view text) const {
    return read([&](const Events& events) -> std::optional<Date> {
      for (const RunnerEvent& event : events) {
        const auto* logs = std::get_if<RunnerEvent::Logs>(&event.value);
        if (logs == nullptr || logs->service.name != service) {
          continue;
        }
        for (const StyledLine& line : logs->lines) {
          if (line.text() == text) {
            return line.timestamp;
          }
        }
      }
      return std::nullopt;
    });
  }
  std::optional<Readiness> lastReadiness(const std::string& service) const {
    return read([&](const Events& events) -> std::optional<Readiness> {
      for (auto event = events.rbegin(); event != events.rend(); ++event) {
        const auto* state = std::get_if<RunnerEvent::State>(&event->value);
        if (state != nullptr && state->snapshot.id.name == service) {
          return state->snapshot.readiness;
        }
      }
      return std::nullopt;
    });
  }
  bool sawRunning(const std::string& service) const {
    return read([&](const Events& events) {
      return std::any_of(events.begin(), events.end(), [&](const RunnerEvent& event) {
        const auto* state = std::get_if<RunnerEvent::State>(&event.value);
        return state != nullptr && state->snapshot.id.name == service &&
               state->snapshot.process.is<ProcessState::Running>();
      });
    });
  }
};

struct Fixture {
  TempDir folder;
  ManualClock clock;
  BlockingPool pool{2};
  Recorder recorder;
  std::atomic<bool> dockerUp = true;
  RunnerDependencies::DockerStatus dockerStatus = [this](const Environment&) {
    return dockerUp ? DockerDaemon::Status{DockerDaemon::Reachable{}}
                    : DockerDaemon::Status{DockerDaemon::Unreachable{"/run/docker.sock"}};
  };
  Environment baseEnvironment = {{"PATH", "/usr/bin:/bin"}};
  RunnerDependencies::StartBlocked startBlocked;

  static ServiceConfig service(std::string name, std::string command,
                               std::vector<std::string> dependsOn) {
    ServiceConfig config(std::move(name), std::move(command));
    config.dependsOn = std::move(dependsOn);
    config.readyAfter = Duration::seconds(1);
    return config;
  }

  AppConfig app() const {
    AppConfig config("shop", {service("db", "sleep 1000", {}), service("web", "sleep 1000", {"db"}),
                              service("api", "sleep 1000", {"web"})});
    config.shell = ShellMode::direct;
    return config;
  }

  std::shared_ptr<Supervisor> supervisor(const asio::any_io_executor& executor, AppConfig config,
                                         SupervisorTunables supervisorTunables = {}) {
    RunnerDependencies dependencies{.clock = clock, .pool = pool};
    dependencies.sink = recorder.sink();
    dependencies.dockerStatus = dockerStatus;
    dependencies.startBlocked = startBlocked;
    RunnerTunables tunables;
    tunables.stopTiming = TerminatorTiming{Duration::milliseconds(500), Duration::milliseconds(500),
                                           Duration::milliseconds(20)};
    return Supervisor::create(executor, AppID::random(), folder.path(), std::move(config),
                              dependencies, std::move(tunables), baseEnvironment,
                              supervisorTunables);
  }

  // Real processes set the pace: poll until `condition` holds, advancing the manual clock by
  // `step` whenever something sleeps on it.
  template <class Condition>
  asio::awaitable<void> until(Condition condition, Duration step = Duration()) {
    co_await test::untilAdvancing(clock, step, std::move(condition));
  }
};

asio::awaitable<std::optional<PierwickError>> failureOf(const Task<void>& task) {
  try {
    co_await task.result();
  } catch (const PierwickError& error) {
    co_return error;
  }
  co_return std::nullopt;
}

TEST(Supervisor, StartsInStagesAndStopsInReverse) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto supervisor = fixture.supervisor(executor, fixture.app());
    Task<void> starting(executor, supervisor->startAll());
    co_await fixture.until([&] { return fixture.recorder.sawRunning("db"); });
    // db runs but is not ready: its dependants wait, unstarted.
    const ServiceSnapshot web =
        co_await (co_await supervisor->runner(std::string("web")))->snapshot();
    EXPECT_TRUE(web.readiness.is<Readiness::Waiting>());
    EXPECT_TRUE(web.process.is<ProcessState::Stopped>());
    co_await fixture.until([&] { return starting.isFinished(); }, Duration::milliseconds(500));
    EXPECT_FALSE((co_await failureOf(starting)).has_value());
    const auto dbStart = fixture.recorder.firstLine("db", "▸ starting (run 1)");
    const auto webStart = fixture.recorder.firstLine("web", "▸ starting (run 1)");
    const auto apiStart = fixture.recorder.firstLine("api", "▸ starting (run 1)");
    EXPECT_TRUE(dbStart && webStart && apiStart && *dbStart <= *webStart && *webStart <= *apiStart);
    for (const ServiceSnapshot& snapshot : co_await supervisor->snapshots()) {
      EXPECT_TRUE(snapshot.readiness.is<Readiness::Ready>()) << snapshot.id.name;
    }

    co_await supervisor->stop();
    EXPECT_FALSE(co_await supervisor->isActive());
    const auto apiStopped = fixture.recorder.firstLine("api", "▸ stopped");
    const auto webStopping = fixture.recorder.firstLine("web", "▸ stopping");
    const auto webStopped = fixture.recorder.firstLine("web", "▸ stopped");
    const auto dbStopping = fixture.recorder.firstLine("db", "▸ stopping");
    EXPECT_TRUE(apiStopped && webStopping && webStopped && dbStopping &&
                *apiStopped <= *webStopping && *webStopped <= *dbStopping);
  }());
}

TEST(Supervisor, StartsTheServicesOfAStageSideBySide) {
  // Each start of the stage waits, inside its runner, until the other has begun too: started one
  // after the other, the first would wait in vain.
  Fixture fixture;
  std::mutex mutex;
  std::condition_variable arrival;
  int started = 0;
  std::atomic<int> metTheOther = 0;
  fixture.startBlocked = [&](const ServiceID&) -> std::optional<PierwickError> {
    std::unique_lock lock(mutex);
    ++started;
    arrival.notify_all();
    if (arrival.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; })) {
      ++metTheOther;
    }
    return std::nullopt;
  };
  runBlocking(
      [&fixture, &metTheOther]() -> asio::awaitable<void> {
        // The threads' own executor: actors made over this test's strand would all share it.
        const auto strand = co_await asio::this_coro::executor;
        const asio::any_io_executor executor =
            strand.target<asio::strand<asio::io_context::executor_type>>()->get_inner_executor();
        AppConfig config("pair", {Fixture::service("db", "sleep 1000", {}),
                                  Fixture::service("cache", "sleep 1000", {})});
        config.shell = ShellMode::direct;
        auto supervisor = fixture.supervisor(executor, std::move(config));
        Task<void> starting(executor, supervisor->startAll());
        co_await fixture.until([&] { return starting.isFinished(); }, Duration::seconds(1));
        EXPECT_FALSE((co_await failureOf(starting)).has_value());
        EXPECT_EQ(metTheOther, 2);
        co_await supervisor->stop();
      }(),
      4);
}

TEST(Supervisor, ADependencyThatNeverGetsReadyBlocksItsDependants) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    AppConfig config = fixture.app();
    config.services[0].readyAfter = Duration::seconds(100);
    config.services[0].startTimeout = Duration::seconds(1);
    auto supervisor = fixture.supervisor(executor, config);
    Task<void> starting(executor, supervisor->startAll());
    co_await fixture.until([&] { return starting.isFinished(); }, Duration::seconds(1));
    const std::optional<PierwickError> error = co_await failureOf(starting);
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->code(), PierwickError::Code::dependencyFailed);
      EXPECT_EQ(error->message(), "could not start: db (not ready after 1s)");
      const PierwickError::Details expected = {{"db", "not ready after 1s"},
                                               {"db.code", "dependencyFailed"},
                                               {"web", "blocked by db"},
                                               {"api", "blocked by db"}};
      EXPECT_EQ(error->details(), expected);
    }
    const ServiceSnapshot web =
        co_await (co_await supervisor->runner(std::string("web")))->snapshot();
    EXPECT_EQ(web.readiness, (Readiness{Readiness::Blocked{"dependency db did not become ready"}}));
    EXPECT_TRUE(fixture.recorder.firstLine("web", "▸ blocked: dependency db did not become ready"));
    EXPECT_FALSE(fixture.recorder.firstLine("web", "▸ starting (run 1)"));
    co_await supervisor->stop();
  }());
}

TEST(Supervisor, AStopOvertakesAStart) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto supervisor = fixture.supervisor(executor, fixture.app());
    Task<void> starting(executor, supervisor->startAll());
    co_await fixture.until([&] { return fixture.recorder.sawRunning("db"); });
    co_await supervisor->stop();
    const std::optional<PierwickError> error = co_await failureOf(starting);
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->code(), PierwickError::Code::alreadyStopping);
      EXPECT_EQ(error->message(), "the start was interrupted by a stop");
    }
    EXPECT_FALSE(co_await supervisor->isActive());
    EXPECT_FALSE(fixture.recorder.firstLine("web", "▸ starting (run 1)"));
  }());
}

TEST(Supervisor, KeepsARemovedServiceUntilItsStop) {
  Fixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    AppConfig config = fixture.app();
    config.services[0].readyAfter = Duration();
    auto supervisor = fixture.supervisor(executor, config);
    const std::string first = "db";
    co_await supervisor->startService(first);
    AppConfig smaller = config;
    smaller.services.erase(smaller.services.begin());  // db goes
    smaller.services[0].dependsOn.clear();
    co_await supervisor->apply(smaller);
    const std::vector<std::string> names = {"web", "api", "db"};
    EXPECT_EQ(co_await supervisor->serviceNames(), names);
    EXPECT_TRUE(
        (co_await (co_await supervisor->runner(std::string("db")))->snapshot()).removedFromConfig);
    std::string message;
    try {
      const std::string db = "db";
      co_await supervisor->requireService(db);
    } catch (const PierwickError& error) {
      message = error.message();
    }
    EXPECT_EQ(message, "db was removed from the config");
    co_await supervisor->stop();
    const std::vector<std::string> remaining = {"web", "api"};
    EXPECT_EQ(co_await supervisor->serviceNames(), remaining);
    EXPECT_EQ(co_await supervisor->runner(std::string("db")), nullptr);
  }());
}

TEST(Supervisor, WaitsForDockerAndStartsInOrderOnceItAnswers) {
  Fixture fixture;
  fixture.dockerUp = false;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    AppConfig config = fixture.app();
    config.services[0].command = "docker compose up 2>/dev/null; sleep 1000";
    for (ServiceConfig& service : config.services) {
      service.readyAfter = Duration();
    }
    auto supervisor = fixture.supervisor(executor, config);
    bool failed = false;
    try {
      co_await supervisor->startAll();
    } catch (const PierwickError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    auto db = co_await supervisor->runner(std::string("db"));
    const Readiness waiting{Readiness::Blocked{"Docker isn't running; starts when it's up"}};
    const ServiceSnapshot blocked = co_await db->snapshot();
    EXPECT_EQ(blocked.readiness, waiting);
    fixture.dockerUp = true;
    co_await fixture.until([&] { return fixture.recorder.sawRunning("api"); },
                           Duration::seconds(2));
    const auto dbStart = fixture.recorder.firstLine("db", "▸ starting (run 1)");
    const auto webStart = fixture.recorder.firstLine("web", "▸ starting (run 1)");
    const auto apiStart = fixture.recorder.firstLine("api", "▸ starting (run 1)");
    EXPECT_TRUE(dbStart && webStart && apiStart && *dbStart <= *webStart && *webStart <= *apiStart);
    co_await supervisor->stop();
  }());
}

// The wait for Docker gives up after its limit (at once for a limit of 0), and a stop during the
// wait ends it; either way the service no longer says it starts when Docker is up.
TEST(Supervisor, TheWaitForDockerEndsAtItsLimitOrWithAStop) {
  const Readiness waiting{Readiness::Blocked{"Docker isn't running; starts when it's up"}};
  const Readiness givenUp{Readiness::Blocked{"Docker isn't running"}};
  struct Case {
    Duration limit;
    bool stopped;
    Readiness readiness;
  };
  const Case cases[] = {{Duration::seconds(10), false, givenUp},
                        {Duration(), false, givenUp},
                        {Duration::seconds(600), true, Readiness{Readiness::NotReady{}}}};
  for (const Case& test : cases) {
    SCOPED_TRACE(fmt::format("limit {}, stopped {}", durationText(test.limit), test.stopped));
    Fixture fixture;
    fixture.dockerUp = false;
    runBlocking([&fixture, &test, &waiting]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      AppConfig config("shop", {Fixture::service("db", "docker compose up; sleep 1000", {})});
      config.shell = ShellMode::direct;
      const SupervisorTunables tunables{.dockerPollInterval = Duration::seconds(2),
                                        .dockerWaitLimit = test.limit};
      auto supervisor = fixture.supervisor(executor, config, tunables);
      const Task<void> starting(executor, supervisor->startAll());
      EXPECT_TRUE(co_await failureOf(starting));
      auto db = co_await supervisor->runner(std::string("db"));
      if (test.stopped) {
        EXPECT_EQ((co_await db->snapshot()).readiness, waiting);
        EXPECT_TRUE(co_await supervisor->stopService(std::string("db")));
      }
      auto settled = [&fixture, &test] {
        return fixture.recorder.lastReadiness("db") == test.readiness;
      };
      co_await fixture.until(std::move(settled), Duration::seconds(2));
      EXPECT_EQ(fixture.clock.sleeperCount(), 0U);  // no wait is left behind
      co_await supervisor->stop();
    }());
  }
}

// Held shut by the test while a blocking call is provably still under way; opening it lets the
// call end. A call that is never let go gives up after a while and says so.
class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool waitUntilOpen() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The threads' own executor, so that each actor gets a strand of its own: actors made over the
// test's strand would all share it.
asio::awaitable<asio::any_io_executor> ownExecutor() {
  const auto strand = co_await asio::this_coro::executor;
  co_return strand.target<asio::strand<asio::io_context::executor_type>>()->get_inner_executor();
}

// The Docker socket takes no connection. The status check runs the real connection attempt and
// is then held open until the snapshots have answered: were it on a strand, they could not.
TEST(Supervisor, AnswersWhileADockerCheckWaitsOnASocketThatAcceptsNothing) {
  Fixture fixture;
  const test::StalledUnixSocket docker((fixture.folder.path() / "docker.sock").string());
  OneShot<DockerDaemon::Status> checking;
  Gate gate;
  std::atomic<bool> heldUntilOpened = false;
  fixture.dockerStatus = [&](const Environment& environment) {
    const DockerDaemon::Status status = DockerEnvironment::daemonStatus(environment);
    checking.resolve(status);
    heldUntilOpened = gate.waitUntilOpen();
    return status;
  };
  runBlocking(
      [&]() -> asio::awaitable<void> {
        const asio::any_io_executor executor = co_await ownExecutor();
        AppConfig config = fixture.app();
        config.services[0].command = "docker compose up; sleep 1000";
        config.services[0].env["DOCKER_HOST"] = "unix://" + docker.path();
        auto supervisor = fixture.supervisor(executor, config);
        Task<void> starting(executor, supervisor->startAll());

        const DockerDaemon::Status status = co_await checking.wait();
        EXPECT_EQ(status, DockerDaemon::Status(DockerDaemon::Unreachable{docker.path()}));
        const std::vector<ServiceSnapshot> snapshots = co_await supervisor->snapshots();
        gate.open();
        EXPECT_EQ(snapshots.size(), 3U);

        const std::optional<PierwickError> error = co_await failureOf(starting);
        EXPECT_TRUE(error && isDockerUnavailable(*error));
        co_await supervisor->stop();
      }(),
      4);
  EXPECT_TRUE(heldUntilOpened);
}

// A service that reads nothing until the test opens its gate, sent far more input than its
// terminal holds: the write cannot end before the gate opens, and the snapshots answer first.
TEST(Supervisor, AnswersWhileALargeInputWaitsForAServiceThatReadsSlowly) {
  Fixture fixture;
  const std::string gate = (fixture.folder.path() / "gate").string();
  constexpr std::size_t inputSize = 4 * 1024 * 1024;
  runBlocking(
      [&]() -> asio::awaitable<void> {
        const asio::any_io_executor executor = co_await ownExecutor();
        const std::string script = "stty raw -echo; echo ready; while [ ! -e '" + gate +
                                   "' ]; do sleep 0.01; done; head -c " +
                                   std::to_string(inputSize + 1) + " | wc -c; sleep 1000";
        AppConfig config("reader", {Fixture::service("reader", script, {})});
        config.services[0].readyAfter = Duration();
        config.shell = ShellMode::direct;
        auto supervisor = fixture.supervisor(executor, std::move(config));
        co_await supervisor->startAll();
        co_await fixture.until([&] { return fixture.recorder.firstLine("reader", "ready"); });
        const auto runner = co_await supervisor->runner(std::string("reader"));

        const Task<void> writing(executor, runner->sendInput(std::string(inputSize, 'x')));
        EXPECT_EQ((co_await supervisor->snapshots()).size(), 1U);
        EXPECT_TRUE((co_await runner->snapshot()).process.is<ProcessState::Running>());
        EXPECT_FALSE(writing.isFinished());

        test::writeFile(gate, "");
        co_await writing.result();
        co_await fixture.until(
            [&] { return fixture.recorder.firstLine("reader", std::to_string(inputSize + 1)); });
        co_await supervisor->stop();
      }(),
      4);
}

// A sandboxed app with one Docker part: a stand-in docker program that prints the MARKER it was
// started with. The sandbox's profile file does not exist, so a run in the sandbox ends in the
// spawn helper's complaint about it, and only an unsandboxed run prints its marker.
struct DockerPartFixture : Fixture {
  std::string docker;
  std::string profile;

  DockerPartFixture() {
    const std::filesystem::path dir = std::filesystem::canonical(folder.path());
    docker = (dir / "docker").string();
    profile = (dir / "missing.sb").string();
    test::writeFile(docker, "#!/bin/sh\necho \"marker=$MARKER\"\nexec sleep 1000\n");
    std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
    baseEnvironment["MARKER"] = "base";
  }

  AppConfig app() const {
    AppConfig config("shop", {service("compose", docker + " compose up", {})});
    config.services[0].readyAfter = Duration();
    config.shell = ShellMode::direct;
    return config;
  }
  SandboxSpec sandbox() const { return SandboxSpec{AppID(), profile, std::string(64, '0')}; }
  DockerExemption exemption(std::string marker) const {
    DockerExemption exemption;
    exemption.parts["compose"] = DockerPart{docker + " compose up", std::nullopt};
    exemption.candidates = {docker};
    exemption.environment = Environment{{"PATH", "/usr/bin:/bin"}, {"MARKER", std::move(marker)}};
    return exemption;
  }
  bool logged(std::string_view text) const {
    return recorder.firstLine("compose", text).has_value();
  }
  std::string sandboxRefusal() const {
    return "pierwick-spawn: sandbox: " + profile + ": No such file or directory";
  }
};

TEST(Supervisor, RunsACoveredDockerPartOutsideTheSandboxWithTheExemptionsEnvironment) {
  DockerPartFixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const AppConfig config = fixture.app();
    auto supervisor = fixture.supervisor(executor, config);
    co_await supervisor->updateSandbox(fixture.sandbox(), fixture.exemption("exempt"));
    co_await supervisor->startAll();
    co_await fixture.until([&] { return fixture.logged("marker=exempt"); });
    const auto runner = co_await supervisor->runner(std::string("compose"));

    // The covered service keeps its context through an unchanged configuration and equal
    // sandbox settings, so nothing asks for a restart.
    co_await supervisor->apply(config);
    co_await supervisor->updateSandbox(fixture.sandbox(), fixture.exemption("exempt"));
    EXPECT_FALSE((co_await runner->snapshot()).pendingRestart);
    // Another environment for the Docker parts is a change of sandbox settings.
    co_await supervisor->updateSandbox(fixture.sandbox(), fixture.exemption("other"));
    EXPECT_TRUE((co_await runner->snapshot()).pendingRestart);
    co_await supervisor->stop();
  }());
}

TEST(Supervisor, RunsADockerPartThatSetsADockerVariableInTheSandbox) {
  DockerPartFixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    AppConfig config = fixture.app();
    config.services[0].env["DOCKER_HOST"] = "unix:///tmp/elsewhere.sock";
    auto supervisor = fixture.supervisor(executor, config);
    co_await supervisor->updateSandbox(fixture.sandbox(), fixture.exemption("exempt"));
    try {
      co_await supervisor->startAll();
    } catch (const PierwickError&) {
      // The run in the sandbox ends at once; what it logged tells where it ran.
    }
    co_await fixture.until([&] { return fixture.logged(fixture.sandboxRefusal()); });
    EXPECT_FALSE(fixture.logged("marker=exempt"));
    co_await supervisor->stop();
  }());
}

TEST(Supervisor, RunsTheDockerPartsOfAnAppWithoutSandboxWithTheBaseEnvironment) {
  DockerPartFixture fixture;
  runBlocking([&fixture]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto supervisor = fixture.supervisor(executor, fixture.app());
    co_await supervisor->updateSandbox(std::nullopt, fixture.exemption("exempt"));
    co_await supervisor->startAll();
    co_await fixture.until([&] { return fixture.logged("marker=base"); });
    EXPECT_FALSE(fixture.logged("marker=exempt"));
    co_await supervisor->stop();
  }());
}

}  // namespace
}  // namespace pierwick
