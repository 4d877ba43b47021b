#include "core/process/process_ending.h"

#include <signal.h>

#include "core/process/task_timeout.h"

namespace pierwick {

asio::awaitable<std::optional<ExitStatus>> exitWithin(const ExitTask& exit, Duration limit,
                                                      EngineClock& clock) {
  const std::optional<std::optional<ExitStatus>> status = co_await valueOf(exit, limit, clock);
  co_return status ? *status : std::nullopt;
}

asio::awaitable<std::optional<ExitStatus>> endProcess(SpawnedProcess& process, const ExitTask& exit,
                                                      Duration grace, EngineClock& clock) {
  process.signal(SIGTERM);
  if (std::optional<ExitStatus> status = co_await exitWithin(exit, grace, clock)) {
    co_return status;
  }
  process.signal(SIGKILL);
  process.closeOutput();
  co_return co_await exit.result();
}

}  // namespace pierwick
