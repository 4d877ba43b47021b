// Tests of the owned-listener wrapper: its rules over a machine handed in (listeners, the run's
// processes, process names), and the standard sources against a real listening socket and a
// real child process.
#include "core/health/owned_listener_probe.h"

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/health/tcp_probe.h"
#include "core/process/process_launcher.h"
#include "core/testing/loopback_server.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using test::runBlocking;

// Answers with a fixed result and counts its checks.
class FixedProbe final : public HealthProbe {
public:
  explicit FixedProbe(HealthResult result) : result_(std::move(result)) {}

  asio::awaitable<HealthResult> check(Duration deadline) override {
    ++checks;
    lastDeadline = deadline;
    co_return result_;
  }

  int checks = 0;
  Duration lastDeadline;

private:
  HealthResult result_;
};

constexpr int port = 3000;
constexpr std::int32_t runGroup = 500;
constexpr std::int32_t runRoot = 500;
constexpr std::int32_t runChild = 501;
constexpr std::int32_t mainCopy = 900;  // the same project's server, started from another folder
constexpr std::int32_t forwarder = 42;

Listener listenerOf(std::int32_t pid, int onPort) {
  Listener listener;
  listener.pid = pid;
  listener.port = onPort;
  listener.address = "127.0.0.1";
  return listener;
}

TEST(OwnedListenerProbe, PassesOnlyWhenTheRunOrAForwarderHoldsThePort) {
  const Date answeredAt = std::chrono::system_clock::now() - std::chrono::seconds(1);
  const HealthResult passed{true, Duration::milliseconds(12), "HTTP 200", answeredAt};
  const HealthResult failed{false, Duration::milliseconds(3), "connection refused", answeredAt};
  const std::string notOurs = "port 3000 answered, but not by web in feature-x";

  struct Case {
    std::string name;
    HealthResult inner;
    std::vector<Listener> listeners;
    std::string forwarderName;  // the name of pid `forwarder`
    bool passed;
    std::string detail;
  };
  const Case cases[] = {
      {"the run's root holds it", passed, {listenerOf(runRoot, port)}, "", true, "HTTP 200"},
      {"a child of the run holds it", passed, {listenerOf(runChild, port)}, "", true, "HTTP 200"},
      {"another copy holds it", passed, {listenerOf(mainCopy, port)}, "", false, notOurs},
      {"nothing is seen holding it", passed, {}, "", false, notOurs},
      {"the run holds only other ports", passed, {listenerOf(runRoot, 3001)}, "", false, notOurs},
      {"another copy first, then the run",
       passed,
       {listenerOf(mainCopy, port), listenerOf(runChild, port)},
       "",
       true,
       "HTTP 200"},
      {"a failure is never looked into",
       failed,
       {listenerOf(mainCopy, port)},
       "",
       false,
       "connection refused"},
      {"Docker Desktop",
       passed,
       {listenerOf(forwarder, port)},
       "com.docker.backend",
       true,
       "HTTP 200"},
      {"OrbStack", passed, {listenerOf(forwarder, port)}, "OrbStack Helper", true, "HTTP 200"},
      {"docker-proxy", passed, {listenerOf(forwarder, port)}, "docker-proxy", true, "HTTP 200"},
      {"rootlesskit", passed, {listenerOf(forwarder, port)}, "rootlesskit", true, "HTTP 200"},
      {"slirp4netns", passed, {listenerOf(forwarder, port)}, "slirp4netns", true, "HTTP 200"},
      {"vpnkit", passed, {listenerOf(forwarder, port)}, "vpnkit", true, "HTTP 200"},
      {"names match exactly",
       passed,
       {listenerOf(forwarder, port)},
       "Docker-Proxy",
       false,
       notOurs},
      {"a process without a name", passed, {listenerOf(0, port)}, "", false, notOurs},
  };
  BlockingPool pool(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto inner = std::make_shared<FixedProbe>(test.inner);
    int scans = 0;
    OwnedListenerProbe::Sources sources;
    sources.listeners = [&test, &scans] {
      ++scans;
      return test.listeners;
    };
    sources.owned = [](std::int32_t pgid, const ProcessBirth& root) {
      EXPECT_EQ(pgid, runGroup);
      EXPECT_EQ(root.pid, runRoot);
      return std::set<std::int32_t>{runRoot, runChild};
    };
    sources.processName = [&test](std::int32_t pid) -> std::optional<std::string> {
      const std::map<std::int32_t, std::string> names{
          {runRoot, "node"}, {runChild, "node"}, {mainCopy, "node"}};
      if (pid == forwarder && !test.forwarderName.empty()) {
        return test.forwarderName;
      }
      const auto found = names.find(pid);
      return found == names.end() ? std::nullopt : std::optional(found->second);
    };
    ProcessBirth root;
    root.pid = runRoot;
    OwnedListenerProbe probe(inner, port, runGroup, root, "web in feature-x", pool, sources);

    const HealthResult result = runBlocking(probe.check(Duration::seconds(7)));
    EXPECT_EQ(result.passed, test.passed);
    EXPECT_EQ(result.detail, test.detail);
    EXPECT_EQ(result.latency, test.inner.latency);
    EXPECT_EQ(result.at, answeredAt);
    EXPECT_EQ(inner->checks, 1);
    EXPECT_EQ(inner->lastDeadline, Duration::seconds(7));
    EXPECT_EQ(scans, test.inner.passed ? 1 : 0);
  }
}

TEST(OwnedListenerProbe, TheStandardSourcesTellTheRunsListenerFromAnother) {
  // A TCP listener of this test process on 127.0.0.1 and a free port.
  const test::LoopbackServer listener(nullptr);
  const std::optional<ProcessBirth> self = ProcessBirth::current(::getpid());
  ASSERT_TRUE(self.has_value());

  // This process holds the port: as the run's root it passes.
  const auto inner = std::make_shared<TCPProbe>("127.0.0.1", listener.port());
  BlockingPool pool(1);
  OwnedListenerProbe ours(inner, listener.port(), ::getpgrp(), *self, "this test", pool);
  const HealthResult mine = runBlocking(ours.check(Duration::seconds(5)));
  EXPECT_TRUE(mine.passed);
  EXPECT_EQ(mine.detail, "connected");

  // A run of its own that holds nothing: the same answer is not its answer.
  runBlocking([](std::shared_ptr<HealthProbe> probe, int onPort,
                 BlockingPool& threads) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const std::vector<std::string> argv{"/bin/sleep", "30"};
    const Environment environment{{"PATH", "/usr/bin:/bin"}};
    const auto other = ProcessLauncher::launch(executor, argv, "/", environment);
    OwnedListenerProbe theirs(probe, onPort, other->pgid(), other->birth(), "web in feature-x",
                              threads);
    const HealthResult result = co_await theirs.check(Duration::seconds(5));
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.detail,
              "port " + std::to_string(onPort) + " answered, but not by web in feature-x");
    other->signal(SIGKILL);
    co_await other->waitForExit();
  }(inner, listener.port(), pool));

  EXPECT_EQ(OwnedListenerProbe::processName(0), std::nullopt);
  EXPECT_EQ(OwnedListenerProbe::processName(-1), std::nullopt);
  EXPECT_EQ(OwnedListenerProbe::processName(::getpid()), liveProcessName(::getpid()));
  EXPECT_TRUE(OwnedListenerProbe::ownedProcesses(::getpgrp(), *self).contains(::getpid()));
}

}  // namespace
}  // namespace pierwick
