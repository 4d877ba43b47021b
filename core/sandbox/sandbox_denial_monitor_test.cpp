// The denial monitor on a manual clock: the per-app rate limit, the hold on apps' own reports,
// and the journal reader that outlives the last app by 10 seconds.
#include "core/sandbox/sandbox_denial_monitor.h"
#include "core/base/json.h"

#include <atomic>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/event_stream.h"
#include "core/base/manual_clock.h"
#include "core/testing/run_blocking.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::until;

const AppID notes{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")};
const AppID wiki{*Uuid::parse("2A2B3C4D-0000-4000-8000-000000000002")};
constexpr std::int32_t notesPid = 4242;

// The journal as the test writes it.
struct Journal {
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  EventStream<std::string> lines;
};

class JournalLines final : public LineSource {
public:
  explicit JournalLines(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  asio::awaitable<std::optional<std::string>> next() override {
    co_return co_await journal_->lines.next();
  }
  void stop() override {
    ++journal_->stopped;
    journal_->lines.finish();
  }

private:
  std::shared_ptr<Journal> journal_;
};

std::string auditLine(const std::string& message) {
  return json{{"MESSAGE", message}, {"_TRANSPORT", "audit"}}.dump();
}

SandboxDenialMonitor::Sources sources(const std::shared_ptr<Journal>& journal) {
  SandboxDenialMonitor::Sources result;
  result.appForProcess = [](std::int32_t pid) -> std::optional<AppID> {
    return pid == notesPid ? std::optional(notes) : std::nullopt;
  };
  result.classify = [](const std::string& path, const AppID&) -> std::optional<ProtectedLocation> {
    if (path.starts_with("/home/ann/Documents/")) {
      return ProtectedLocation{ProtectedLocation::Kind::userFolder, "Documents",
                               "/home/ann/Documents"};
    }
    return std::nullopt;
  };
  result.runPolicy = [](const AppID&) -> std::optional<SandboxPolicy> {
    return SandboxPolicy::make(notes, SandboxPolicy::Phase::run, "/home/ann/Pierwick/notes",
                               "/home/ann/.local/share/Pierwick", {}, "/home/ann",
                               "/run/user/1000/pierwick");
  };
  result.logStream = [journal](const asio::any_io_executor&) {
    ++journal->started;
    return std::make_shared<JournalLines>(journal);
  };
  result.processName = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
  return result;
}

// A monitor on this test's manual clock, over its journal.
class SandboxDenialMonitorTest : public ::testing::Test {
protected:
  using Body = std::function<asio::awaitable<void>(std::shared_ptr<SandboxDenialMonitor>)>;

  // Runs `body` on four threads with the only hold on a new monitor.
  void run(bool isAdmin, Body body) { run(sources(journal_), isAdmin, std::move(body)); }
  void run(SandboxDenialMonitor::Sources given, bool isAdmin, Body body) {
    runBlocking(withMonitor(std::move(given), isAdmin, std::move(body)), 4);
  }

  ManualClock clock_;
  const std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();

private:
  asio::awaitable<void> withMonitor(SandboxDenialMonitor::Sources given, bool isAdmin, Body body) {
    auto monitor = SandboxDenialMonitor::create(co_await asio::this_coro::executor,
                                                std::move(given), isAdmin, clock_);
    co_await body(std::move(monitor));
  }
};

TEST_F(SandboxDenialMonitorTest, PassesFiftyDenialsPerAppAMinute) {
  run(false, [this](std::shared_ptr<SandboxDenialMonitor> monitor) -> asio::awaitable<void> {
    co_await monitor->setRunning(notes, 1);
    for (int file = 0; file < 51; ++file) {
      co_await monitor->ingestOutputLine(
          "cat: /home/bob/f" + std::to_string(file) + ": Permission denied", notes);
    }
    EXPECT_EQ(monitor->denials().pending(), 50u);
    EXPECT_EQ(journal_->started, 0);  // no reader for a user who may not read the journal

    clock_.advance(Duration::seconds(59));
    co_await monitor->ingestOutputLine("cat: /home/bob/g: Permission denied", notes);
    EXPECT_EQ(monitor->denials().pending(), 50u);
    clock_.advance(Duration::seconds(1));
    co_await monitor->ingestOutputLine("cat: /home/bob/g: Permission denied", notes);
    co_await monitor->ingestOutputLine("cat: /home/bob/f0: Permission denied", notes);  // seen
    EXPECT_EQ(monitor->denials().pending(), 51u);
    // Refusals the policy allows did not come from the sandbox.
    co_await monitor->ingestOutputLine("cat: /etc/hosts: Permission denied", notes);
    co_await monitor->ingestOutputLine("cat: relative: Permission denied", notes);
    EXPECT_EQ(monitor->denials().pending(), 51u);

    const SandboxDenial first = co_await monitor->denials().next();
    EXPECT_EQ(first.path, "/home/bob/f0");
    EXPECT_EQ(first.evidence, SandboxDenial::Evidence::appReported);
    EXPECT_EQ(first.location, std::nullopt);

    // A restart forgets what the app's last run reported.
    co_await monitor->setRunning(notes, 0);
    co_await monitor->setRunning(notes, 1);
    co_await monitor->ingestOutputLine("cat: /home/bob/f0: Permission denied", notes);
    EXPECT_EQ(monitor->denials().pending(), 51u);
  });
}

TEST_F(SandboxDenialMonitorTest, HoldsAnAppsOwnReportTwoSecondsForTheKernelsRecord) {
  run(false, [this](std::shared_ptr<SandboxDenialMonitor> monitor) -> asio::awaitable<void> {
    co_await monitor->setRunning(notes, 1);
    co_await monitor->ingestOutputLine("cat: /home/ann/Documents/a: Permission denied", notes);
    co_await monitor->ingestOutputLine("cat: /home/ann/Documents/a: Permission denied", notes);
    EXPECT_EQ(clock_.sleeperCount(), 1u);
    clock_.advance(Duration::seconds(2));
    const SandboxDenial held = co_await monitor->denials().next();
    EXPECT_EQ(held.evidence, SandboxDenial::Evidence::appReported);
    EXPECT_EQ(held.path, "/home/ann/Documents/a");
    EXPECT_EQ(held.location->grantRoot, "/home/ann/Documents");
    // Same folder, same operation: one grant would answer both.
    co_await monitor->ingestOutputLine("cat: /home/ann/Documents/b: Permission denied", notes);
    EXPECT_EQ(clock_.sleeperCount(), 0u);

    co_await monitor->ingestOutputLine(
        "touch: cannot touch '/home/ann/Documents/c': Permission denied", notes);
    EXPECT_EQ(clock_.sleeperCount(), 1u);
    co_await monitor->handleLogEvent(
        auditLine("LANDLOCK_DOMAIN domain=abc status=allocated mode=enforcing pid=4242 uid=1000 "
                  "exe=\"/usr/bin/touch\" comm=\"touch\""));
    co_await monitor->handleLogEvent(
        auditLine("LANDLOCK_ACCESS domain=abc blockers=fs.make_reg path=\"/home/ann/Documents\" "
                  "name=\"c\""));
    const SandboxDenial system = co_await monitor->denials().next();
    EXPECT_EQ(system.evidence, SandboxDenial::Evidence::system);
    EXPECT_EQ(system.process, "touch");
    EXPECT_EQ(system.operation, SandboxDenial::Operation::write);
    co_await until([&] { return clock_.sleeperCount() == 0; });
    clock_.advance(Duration::seconds(2));
    co_await monitor->setRunning(notes, 1);  // a round trip through the strand
    EXPECT_EQ(monitor->denials().pending(), 0u);
  });
}

TEST_F(SandboxDenialMonitorTest, KeepsTheJournalReaderTenSecondsAfterTheLastApp) {
  run(true, [this](std::shared_ptr<SandboxDenialMonitor> monitor) -> asio::awaitable<void> {
    co_await monitor->setRunning(notes, 1);
    co_await monitor->setRunning(wiki, 2);
    EXPECT_EQ(journal_->started, 1);
    co_await monitor->setRunning(notes, 0);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    EXPECT_TRUE(co_await monitor->isReading());

    // Lines reach the monitor through the reader.
    journal_->lines.send(
        auditLine("LANDLOCK_DOMAIN domain=d1 status=allocated mode=enforcing pid=4242 uid=1 "
                  "comm=\"node\""));
    journal_->lines.send(auditLine(
        "LANDLOCK_ACCESS domain=d1 blockers=fs.read_file path=\"/home/ann/.ssh/id_rsa\""));
    const SandboxDenial denial = co_await monitor->denials().next();
    EXPECT_EQ(denial.path, "/home/ann/.ssh/id_rsa");
    EXPECT_EQ(denial.app, notes);

    co_await monitor->setRunning(wiki, 0);
    co_await until([&] { return clock_.sleeperCount() == 1; });
    clock_.advance(Duration::seconds(5));
    co_await monitor->appStarted(notes);  // within the linger: the same reader goes on
    co_await until([&] { return clock_.sleeperCount() == 0; });
    clock_.advance(Duration::seconds(10));
    EXPECT_TRUE(co_await monitor->isReading());
    EXPECT_EQ(journal_->started, 1);
    EXPECT_EQ(journal_->stopped, 0);

    co_await monitor->appStopped(notes);
    co_await until([&] { return clock_.sleeperCount() == 1; });
    clock_.advance(Duration::seconds(9));
    EXPECT_TRUE(co_await monitor->isReading());
    clock_.advance(Duration::seconds(1));
    co_await until([&] { return journal_->stopped.load() == 1; });
    EXPECT_FALSE(co_await monitor->isReading());
  });
}

TEST_F(SandboxDenialMonitorTest, NamesBlockedPlacesOnlyFromTheKernelsRecord) {
  SandboxDenialMonitor::Sources withBlocked = sources(journal_);
  withBlocked.classify = [](const std::string&, const AppID&) -> std::optional<ProtectedLocation> {
    return ProtectedLocation{ProtectedLocation::Kind::blocked, "your SSH keys", std::nullopt};
  };
  withBlocked.processName = [](std::int32_t pid) -> std::optional<std::string> {
    return pid == notesPid ? std::optional<std::string>("no") : std::nullopt;
  };
  run(withBlocked, false,
      [](std::shared_ptr<SandboxDenialMonitor> monitor) -> asio::awaitable<void> {
        co_await monitor->setRunning(notes, 1);
        co_await monitor->ingestOutputLine("cat: /home/ann/.ssh/id_rsa: Permission denied", notes);
        const SandboxDenial reported = co_await monitor->denials().next();
        EXPECT_EQ(reported.location, std::nullopt);  // at once, without the place

        const std::string domain =
            "LANDLOCK_DOMAIN domain=e1 status=allocated mode=enforcing pid=4242 uid=1 comm=";
        const std::string access =
            "LANDLOCK_ACCESS domain=e1 blockers=fs.read_file path=\"/home/ann/.ssh/id_rsa\"";
        // The pid now belongs to "nginx": the record is about a process that is gone.
        co_await monitor->handleLogEvent(auditLine(domain + "\"nginx\""));
        co_await monitor->handleLogEvent(auditLine(access));
        EXPECT_EQ(monitor->denials().pending(), 0u);
        // "node" begins with the current name "no", as a shortened name does.
        co_await monitor->handleLogEvent(auditLine(domain + "\"node\""));
        co_await monitor->handleLogEvent(auditLine(access));
        const SandboxDenial system = co_await monitor->denials().next();
        EXPECT_EQ(system.location->name, "your SSH keys");
        EXPECT_EQ(system.evidence, SandboxDenial::Evidence::system);
      });
}

TEST_F(SandboxDenialMonitorTest, StopsItsJournalReaderWhenItGoes) {
  run(true, [this](std::shared_ptr<SandboxDenialMonitor> monitor) -> asio::awaitable<void> {
    co_await monitor->setRunning(notes, 1);
    EXPECT_EQ(journal_->started, 1);
    monitor.reset();
    EXPECT_EQ(journal_->stopped, 1);
  });
}

// The real source: journalctl following audit records. Stopping it ends its lines.
TEST(SandboxDenialMonitor, StopsTheJournalReaderItStarted) {
  runBlocking(
      []() -> asio::awaitable<void> {
        const std::shared_ptr<LineSource> source =
            SandboxDenialMonitor::defaultLogStream(co_await asio::this_coro::executor);
        source->stop();
        while (co_await source->next()) {
          // Records written before the stop may still arrive; the stream must end all the same.
        }
      }(),
      2);
}

TEST(SandboxDenialMonitor, NamesSeenKeys) {
  SandboxDenial denial;
  denial.path = "/x";
  denial.operation = SandboxDenial::Operation::read;
  EXPECT_EQ(SandboxDenialMonitor::seenKey(denial), "path:/x|read");
  denial.location = ProtectedLocation{ProtectedLocation::Kind::blocked, "your SSH keys", {}};
  EXPECT_EQ(SandboxDenialMonitor::seenKey(denial), "blocked:your SSH keys|read");
  denial.location = ProtectedLocation{ProtectedLocation::Kind::otherFolder, "~/code", "/h/code"};
  denial.operation = SandboxDenial::Operation::write;
  EXPECT_EQ(SandboxDenialMonitor::seenKey(denial), "/h/code|write");
  EXPECT_EQ(SandboxDenialMonitor::pendingKey(notes, "/a/./b/", SandboxDenial::Operation::other),
            "1a2b3c4d-0000-4000-8000-000000000001|/a/b|other");
}

}  // namespace
}  // namespace pierwick
