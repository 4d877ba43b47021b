// Tests of the command probe with real child processes: the details a user reads, the kept tail
// of a long output, and that a command running too long is stopped, by SIGKILL when it ignores
// SIGTERM, before the check returns.
#include "core/health/shell_probe.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/platform/process_table.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::TempDir;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};

ShellProbe shellProbe(const std::string& command, const std::string& cwd = "/") {
  return ShellProbe({"/bin/sh", "-c", command}, cwd, plainEnvironment, std::nullopt);
}

HealthResult checkOnce(HealthProbe& probe, Duration deadline) {
  return runBlocking(probe.check(deadline));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ShellProbe, ExitCodesSignalsAndOutputMakeTheDetail) {
  struct Case {
    std::string command;
    bool passed;
    std::string detail;
  };
  const Case cases[] = {
      {"exit 0", true, "exit 0"},
      {"echo ok", true, "ok"},
      {"printf '\\n  ready \\t\\n\\n'", true, "ready"},
      {"echo boom; exit 3", false, "exit 3: boom"},
      {"exit 3", false, "exit 3"},
      {"echo to-stderr >&2; exit 1", false, "exit 1: to-stderr"},
      {"printf 'two\\nlines\\n'; exit 2", false, "exit 2: two\nlines"},
      {"kill -9 $$", false, "killed by signal 9 (Killed)"},
      {"echo dying; kill -15 $$", false, "killed by signal 15 (Terminated): dying"},
      {"no-such-health-tool", false, "exit 127: /bin/sh: 1: no-such-health-tool: not found"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    ShellProbe probe = shellProbe(test.command);
    const HealthResult result = checkOnce(probe, Duration::seconds(30));
    EXPECT_EQ(result.passed, test.passed);
    EXPECT_EQ(result.detail, test.detail);
    EXPECT_GT(result.latency, Duration());
  }
}

TEST(ShellProbe, AProgramThatCannotStartFailsWithTheLaunchersMessage) {
  ShellProbe probe({"/nonexistent/health-check"}, "/", plainEnvironment, std::nullopt);
  const HealthResult result = checkOnce(probe, Duration::seconds(30));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "could not start /nonexistent/health-check: no such executable");
}

TEST(ShellProbe, KeepsOnlyTheTextOfTheLast4096Bytes) {
  const TempDir dir;
  std::string output;
  for (int line = 0; output.size() < 10000; ++line) {
    output += "line " + std::to_string(line) + " of a noisy health command\n";
  }
  std::ofstream(dir.path() / "output.txt") << output;
  ShellProbe probe = shellProbe("cat output.txt; exit 1", dir.path().string());
  const HealthResult result = checkOnce(probe, Duration::seconds(30));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "exit 1: " + trimmedOutput(output.substr(output.size() - 4096)));
}

TEST(OutputTail, KeepsTheSameLastBytesHoweverTheOutputIsCut) {
  std::string output;
  for (int index = 0; index < 10000; ++index) {
    output += static_cast<char>('a' + index % 26);
  }
  const std::string expected = output.substr(output.size() - 4096);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{4095},
                                  std::size_t{4096}, std::size_t{4097}, std::size_t{10000}}) {
    SCOPED_TRACE(chunk);
    OutputTail tail;
    for (std::size_t at = 0; at < output.size(); at += chunk) {
      tail.append(std::string_view(output).substr(at, chunk));
    }
    EXPECT_EQ(tail.text(), expected);
  }
  OutputTail shortOne;
  shortOne.append("short");
  EXPECT_EQ(shortOne.text(), "short");
}

TEST(OutputTail, ACharacterCutByTheLimitReadsAsOneReplacementCharacter) {
  OutputTail tail;
  std::string output;
  for (int index = 0; index < 2048; ++index) {
    output += "é";
  }
  tail.append(output + "x");  // 4097 bytes: the kept part starts inside the first "é"
  std::string expected = "\xEF\xBF\xBD";
  for (int index = 0; index < 2047; ++index) {
    expected += "é";
  }
  EXPECT_EQ(tail.text(), expected + "x");
}

TEST(TrimmedOutput, RemovesSpacesAndLineBreaksOfEveryKindAtTheEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  ok \n", "ok"},
      {"\r\n\t ok\r\n", "ok"},
      {"\xC2\xA0ok\xE2\x80\xA8", "ok"},  // no-break space, line separator
      {"\xC2\x85"
       "a b\n c\xE3\x80\x80",
       "a b\n c"},
      {" \n\t", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trimmedOutput(text), trimmed);
  }
}

TEST(ShellProbe, ACommandThatOutlivesItsTimeIsStoppedWithSIGTERM) {
  ShellProbe probe = shellProbe("echo waiting; sleep 30");
  const HealthResult result = checkOnce(probe, Duration::milliseconds(300));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "timed out after 300ms");
  EXPECT_GE(result.latency, Duration::milliseconds(300));
  // SIGTERM ended it: no second was spent waiting to send SIGKILL.
  EXPECT_LT(result.latency, Duration::milliseconds(1300));
}

TEST(ShellProbe, ACommandThatIgnoresSIGTERMIsKilledASecondLater) {
  const TempDir dir;
  // `exec` keeps the shell's pid and group, and sleep inherits the ignored SIGTERM.
  ShellProbe probe = shellProbe("trap '' TERM; echo $$ > pid; exec sleep 30", dir.path().string());
  const HealthResult result = checkOnce(probe, Duration::milliseconds(500));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "timed out after 500ms");
  EXPECT_GE(result.latency, Duration::milliseconds(1500));
  const std::string pid = readFile(dir.path() / "pid");
  ASSERT_FALSE(pid.empty()) << "the command never ran";
  // Killed and reaped before the check returned.
  EXPECT_FALSE(ProcessBirth::current(std::stoi(pid)).has_value());
  EXPECT_TRUE(groupMemberPIDs(std::stoi(pid)).empty());
}

TEST(ShellProbe, CancellingTheCheckStopsTheCommandAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  runBlocking([]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    ShellProbe probe = shellProbe("sleep 60");
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto shortWait = soon.async_wait(asio::use_awaitable);
    auto check = probe.check(Duration::seconds(60));
    auto first = co_await (std::move(check) || std::move(shortWait));
    EXPECT_EQ(first.index(), 1u) << "the check ended before it was cancelled";
  }());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pierwick
