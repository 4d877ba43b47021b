// Programs run to their end for tests.
#include "core/testing/program_run.h"

#include <asio/this_coro.hpp>

#include "core/base/pierwick_error.h"
#include "core/testing/run_blocking.h"

namespace pierwick::test {

namespace {

asio::awaitable<ProgramRun> runToEnd(std::vector<std::string> argv, std::string cwd,
                                     Environment environment, bool discardStderr) {
  ProgramRun run;
  std::shared_ptr<SpawnedProcess> process;
  try {
    process = ProcessLauncher::launch(co_await asio::this_coro::executor, argv, cwd, environment,
                                      discardStderr);
  } catch (const PierwickError& error) {
    run.output = error.what();
    co_return run;
  }
  auto collect = [&run](std::string_view bytes) { run.output.append(bytes); };
  run.exit = co_await process->waitForExit(std::move(collect));
  co_return run;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const Environment& environment, bool discardStderr) {
  return runBlocking(runToEnd(argv, cwd, environment, discardStderr), 1);
}

}  // namespace pierwick::test
