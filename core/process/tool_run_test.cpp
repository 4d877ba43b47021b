// Tests of short tool runs over real /bin/sh programs: how each way of ending becomes an
// outcome, the output limit, the time limit's TERM-grace-KILL, the stall watchdog, cancellation
// of a line run, and the splitting of output into lines. Time runs on a manual engine clock, so
// every limit passes exactly when a test moves the clock.
#include "core/process/tool_run.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/manual_clock.h"
#include "core/base/task.h"
#include "core/process/line_splitter.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"

namespace pierwick {

// Failures show the outcome's case, code and output rather than its bytes.
void PrintTo(const ToolRunOutcome& outcome, std::ostream* stream) {
  if (const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value)) {
    *stream << "finished(" << ::testing::PrintToString(finished->output) << ")";
  } else if (const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value)) {
    *stream << "failed(" << (failed->code ? std::to_string(*failed->code) : "no code") << ", "
            << ::testing::PrintToString(failed->output) << ")";
  } else {
    *stream << "timedOut";
  }
}

namespace {

using test::runBlocking;
using test::TempDir;
using test::until;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
// Long enough never to pass unless a test moves the clock.
const Duration never = Duration::seconds(3600);

std::vector<std::string> shell(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

// Collects the lines of a run from the exit task's strand and the caller's.
struct LineLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::function<void(std::string)> handler() {
    return [this](std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

TEST(ToolRun, MapsEachWayOfEndingToItsOutcome) {
  struct Case {
    std::vector<std::string> arguments;
    bool includeStderr;
    std::optional<std::size_t> outputLimit;
    ToolRunOutcome expected;
  };
  const std::string limitOfZeros(100000, '\0');
  const std::vector<Case> cases = {
      {shell("head -c 100000 /dev/zero"), false, 100000, ToolRunOutcome::finished(limitOfZeros)},
      {shell("head -c 100000 /dev/zero; exit 3"), false, 100000,
       ToolRunOutcome::failed(3, limitOfZeros)},
      {shell("printf err >&2"), false, std::nullopt, ToolRunOutcome::finished("")},
      {shell("printf err >&2; printf out"), true, std::nullopt, ToolRunOutcome::finished("errout")},
      {shell("printf done; kill -9 $$"), false, std::nullopt,
       ToolRunOutcome::failed(std::nullopt, "done")},
      {shell("printf half; exit 7"), false, std::nullopt, ToolRunOutcome::failed(7, "half")},
      {{"/nonexistent/tool"}, false, std::nullopt, ToolRunOutcome::failed(std::nullopt, "")},
  };
  ManualClock clock;
  const ToolRun tools(clock);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.arguments.back());
    EXPECT_EQ(runBlocking(tools.run(item.arguments, "/", plainEnvironment, never,
                                    item.includeStderr, std::nullopt, item.outputLimit)),
              item.expected);
  }
}

// The program would go on for a minute after crossing the limit: only the kill at the crossing
// chunk ends the run without the clock moving.
TEST(ToolRun, KillsAtTheChunkThatCrossesTheOutputLimitAndKeepsTheEarlierBytes) {
  ManualClock clock;
  const ToolRun tools(clock);
  const ToolRunOutcome outcome =
      runBlocking(tools.run(shell("head -c 100001 /dev/zero; exec sleep 60"), "/", plainEnvironment,
                            never, false, std::nullopt, 100000));
  const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, std::nullopt);
  // Reads are at most 64 KiB, so the first one always fits and is kept.
  EXPECT_FALSE(failed->output.empty());
  EXPECT_LE(failed->output.size(), 100000u);
  EXPECT_EQ(failed->output, std::string(failed->output.size(), '\0'));
}

TEST(ToolRun, AProgramThatEndsOnTermAfterTheTimeLimitTimesOut) {
  ManualClock clock;
  const ToolRun tools(clock);
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.run(shell("exec sleep 60"), "/", plainEnvironment, Duration::seconds(1)));
    co_await until([&] { return clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(1));
    // The clock stays put: the exit within the grace ends the run.
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::timedOut());
  }());
}

TEST(ToolRun, AProgramThatTrapsTermIsKilledAfterTheGrace) {
  TempDir dir;
  ManualClock clock;
  const ToolRun tools(clock);
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.run(shell("trap 'echo > termed' TERM; echo > ready; "
                                  "while :; do sleep 0.1; done"),
                            dir.path().string(), plainEnvironment, Duration::seconds(1)));
    co_await until(
        [&] { return std::filesystem::exists(dir.path() / "ready") && clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(1));
    co_await until([&] {
      return std::filesystem::exists(dir.path() / "termed") && clock.sleeperCount() == 1;
    });
    EXPECT_FALSE(run.isFinished());
    clock.advance(ToolRun::terminationGrace);
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::timedOut());
  }());
}

// The child leaves the run's session, so no signal reaches it; it keeps the pipe open for five
// minutes, and only dropping the output after the kill lets the run end.
TEST(ToolRun, ABackgroundChildHoldingThePipeDoesNotHoldTheRun) {
  TempDir dir;
  ManualClock clock;
  const ToolRun tools(clock);
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.run(shell("setsid sleep 300 & echo $! > child; exit 0"),
                            dir.path().string(), plainEnvironment, Duration::seconds(1)));
    co_await until(
        [&] { return std::filesystem::exists(dir.path() / "child") && clock.sleeperCount() == 1; });
    clock.advance(Duration::seconds(1));
    co_await until([&] { return clock.sleeperCount() == 1; });
    clock.advance(ToolRun::terminationGrace);
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::timedOut());
  }());
  int child = 0;
  std::ifstream(dir.path() / "child") >> child;
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
}

TEST(ToolRunLines, HandsOverEveryLineAndTheWholeOutput) {
  ManualClock clock;
  const ToolRun tools(clock);
  LineLog log;
  const ToolRunOutcome outcome = runBlocking(
      tools.runLines(shell("printf 'one\\r\\ntwo\\n\\n'; printf 'err\\n' >&2; "
                           "printf 'last'; exit 2"),
                     "/", plainEnvironment, never, std::nullopt, std::nullopt, log.handler()));
  EXPECT_EQ(outcome, ToolRunOutcome::failed(2, "one\r\ntwo\n\nerr\nlast"));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"one", "two", "err", "last"}));
}

TEST(ToolRunLines, KeepsTheLastSixteenMebibytesOfALongOutput) {
  ManualClock clock;
  const ToolRun tools(clock);
  LineLog log;
  // 170,000 numbered lines of 128 bytes: 20.75 MiB.
  const ToolRunOutcome outcome = runBlocking(
      tools.runLines({"/usr/bin/seq", "-f", "%0127g", "1", "170000"}, "/", plainEnvironment, never,
                     std::nullopt, std::nullopt, log.handler()));
  std::string whole;
  for (int number = 1; number <= 170000; ++number) {
    whole += fmt::format("{:0127}\n", number);
  }
  ASSERT_GT(whole.size(), std::size_t{20} << 20);
  EXPECT_EQ(outcome,
            ToolRunOutcome::finished(whole.substr(whole.size() - ToolRun::keptLineOutput)));
  ASSERT_EQ(log.lines.size(), 170000u);
  EXPECT_EQ(log.lines.front(), fmt::format("{:0127}", 1));
  EXPECT_EQ(log.lines.back(), fmt::format("{:0127}", 170000));
}

// A 2 s limit is looked at every 0.5 s: silence of exactly 2 s is allowed, and the look at 2.5 s
// ends the run.
TEST(ToolRunLines, EndsARunWhoseOutputStallsAtTheNextLook) {
  ManualClock clock;
  const ToolRun tools(clock);
  LineLog log;
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.runLines(shell("echo started; exec sleep 60"), "/", plainEnvironment, never,
                                 Duration::seconds(2), std::nullopt, log.handler()));
    // The timeout's sleep and the watchdog's.
    co_await until([&] { return log.count() == 1 && clock.sleeperCount() == 2; });
    for (int look = 1; look <= 4; ++look) {
      clock.advance(Duration::milliseconds(500));
      co_await until([&] { return clock.sleeperCount() == 2; });
    }
    EXPECT_FALSE(run.isFinished());
    clock.advance(Duration::milliseconds(500));
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::timedOut());
  }());
}

// The program has exited while a child of it keeps the output open and silent: the silence is
// no stall, and the run ends as the program did once the child lets go.
TEST(ToolRunLines, SilenceAfterTheExitIsNoStall) {
  TempDir dir;
  ManualClock clock;
  const ToolRun tools(clock);
  LineLog log;
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.runLines(shell("echo out; echo $$ > main; "
                                       "(while [ ! -e release ]; do sleep 0.05; done) & exit 0"),
                                 dir.path().string(), plainEnvironment, never, Duration::seconds(2),
                                 std::nullopt, log.handler()));
    co_await until([&] {
      int main = 0;
      std::ifstream(dir.path() / "main") >> main;
      return log.count() == 1 && main > 0 && ::kill(main, 0) != 0 && clock.sleeperCount() == 2;
    });
    for (int look = 1; look <= 8; ++look) {
      clock.advance(Duration::milliseconds(500));
      co_await until([&] { return clock.sleeperCount() == 2; });
    }
    std::ofstream(dir.path() / "release").put('\n');
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::finished("out\n"));
  }());
}

TEST(ToolRunLines, ACancelledRunEndsItsProgramWithTermThenKill) {
  TempDir dir;
  ManualClock clock;
  const ToolRun tools(clock);
  LineLog log;
  runBlocking([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const Task<ToolRunOutcome> run(
        executor, tools.runLines(shell("trap 'echo > termed' TERM; echo ready; exec 2>/dev/null; "
                                       "while :; do sleep 0.1; done"),
                                 dir.path().string(), plainEnvironment, never, std::nullopt,
                                 std::nullopt, log.handler()));
    co_await until([&] { return log.count() == 1; });
    run.cancel();
    co_await until([&] {
      return std::filesystem::exists(dir.path() / "termed") && clock.sleeperCount() == 1;
    });
    EXPECT_FALSE(run.isFinished());
    clock.advance(ToolRun::terminationGrace);
    EXPECT_EQ(co_await run.result(), ToolRunOutcome::failed(std::nullopt, "ready\n"));
  }());
}

TEST(LineSplitter, CutsChunksAtEveryLineEndAndDropsEmptyLines) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::optional<std::string> last;
  };
  const std::vector<Case> cases = {
      {{"a\r\nb\n\nc"}, {"a", "b"}, "c"},
      {{"hal", "f line\r", "\n"}, {"half line"}, std::nullopt},
      {{"\n\r\n", ""}, {}, std::nullopt},
      {{"bad \xff byte\n"}, {"bad \xEF\xBF\xBD byte"}, std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.chunks.front());
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& chunk : item.chunks) {
      for (std::string& line : splitter.feed(chunk)) {
        lines.push_back(std::move(line));
      }
    }
    EXPECT_EQ(lines, item.lines);
    EXPECT_EQ(splitter.finish(), item.last);
    EXPECT_EQ(splitter.finish(), std::nullopt);
  }
}

}  // namespace
}  // namespace pierwick
