#include "core/process/process_launcher.h"

#include <fstream>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

// Standard input from a file the caller names reaches the child whole, and pipe mode's other
// promises hold: output and errors on one pipe, the exit status.
TEST(ProcessLauncher, LaunchReadingFeedsTheFileToStandardInput) {
  test::TempDir dir;
  const std::string input = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(dir.path() / "input") << input;
  auto body = [&]() -> asio::awaitable<std::pair<std::string, std::optional<ExitStatus>>> {
    const std::vector<std::string> argv = {"/bin/sh", "-c", "cat; echo done >&2; exit 3"};
    const Environment environment = {{"PATH", "/usr/bin:/bin"}};
    const auto executor = co_await asio::this_coro::executor;
    const auto process = ProcessLauncher::launchReading(executor, argv, "/", environment,
                                                        (dir.path() / "input").string());
    std::string output;
    auto collect = [&output](std::string_view bytes) { output.append(bytes); };
    const std::optional<ExitStatus> exit = co_await process->waitForExit(collect);
    co_return std::pair{output, exit};
  };
  const auto [output, exit] = test::runBlocking(body());
  EXPECT_EQ(output, input + "done\n");
  EXPECT_EQ(exit, ExitStatus::exited(3));
}

}  // namespace
}  // namespace pierwick
