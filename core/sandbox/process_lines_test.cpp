// A program's output cut into lines, through real programs: lines split across reads, the bound
// on a line, a program that cannot start, and a stop that ends a program that would run on.
#include "core/sandbox/process_lines.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/sandbox/sandbox_denial.h"
#include "core/testing/run_blocking.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;

const Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}};

asio::awaitable<std::vector<std::string>> allLines(std::vector<std::string> argv) {
  const auto lines =
      ProcessLines::start(co_await asio::this_coro::executor, argv, plainEnvironment);
  std::vector<std::string> result;
  while (std::optional<std::string> line = co_await lines->next()) {
    result.push_back(std::move(*line));
  }
  co_return result;
}

TEST(ProcessLines, CutsOutputAtLineFeedsAndDropsWhatIsNoLine) {
  // Reads take at most 64 KiB, so the two long lines always arrive in pieces.
  const std::string script =
      "printf 'one\\ntwo\\n\\nthree\\n'; head -c " + std::to_string(maximumLogLineBytes + 1) +
      " /dev/zero | tr '\\0' x; printf '\\nafter\\n'; head -c " +
      std::to_string(maximumLogLineBytes) + " /dev/zero | tr '\\0' y; printf '\\nunended'";
  const std::vector<std::string> lines = runBlocking(allLines({"/bin/sh", "-c", script}));
  // The line one byte too long is gone, and only it; so is the unended last one.
  const std::vector<std::string> expected = {
      "one", "two", "", "three", "after", std::string(maximumLogLineBytes, 'y')};
  EXPECT_EQ(lines, expected);
}

TEST(ProcessLines, AProgramThatCannotStartHasNoLines) {
  EXPECT_TRUE(runBlocking(allLines({"/nonexistent/program"})).empty());
}

TEST(ProcessLines, StoppingEndsTheProgramAndItsLines) {
  runBlocking([]() -> asio::awaitable<void> {
    const std::vector<std::string> argv = {"/bin/sh", "-c", "echo ready; exec sleep 1000"};
    const auto lines =
        ProcessLines::start(co_await asio::this_coro::executor, argv, plainEnvironment);
    EXPECT_EQ(co_await lines->next(), "ready");
    lines->stop();
    EXPECT_EQ(co_await lines->next(), std::nullopt);
    const std::int32_t pid = *lines->pid();
    auto gone = [pid] { return ::kill(pid, 0) != 0; };
    co_await test::until(std::move(gone));
  }());
}

}  // namespace
}  // namespace pierwick
