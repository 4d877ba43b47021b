#include "core/environment/tool_probe.h"

#include <exception>
#include <functional>
#include <memory>

#include "core/base/cancellation.h"
#include "core/base/pierwick_error.h"
#include "core/base/steady_clock.h"
#include "core/health/shell_probe.h"
#include "core/process/process_ending.h"
#include "core/process/process_launcher.h"
#include "core/process/task_timeout.h"

namespace pierwick {
namespace {

constexpr Duration termGrace = Duration::seconds(1);

asio::awaitable<std::optional<ExitStatus>> readUntilExit(std::shared_ptr<SpawnedProcess> process,
                                                         std::shared_ptr<OutputTail> tail) {
  // Named before the co_await: g++ 12 destroys a capturing temporary there twice.
  std::function<void(std::string_view)> onOutput = [tail](std::string_view bytes) {
    tail->append(bytes);
  };
  co_return co_await process->waitForExit(std::move(onOutput));
}

ToolProbeOutcome outcomeOfExit(const std::optional<ExitStatus>& status, const OutputTail& tail,
                               const std::vector<EnvTool>& tools) {
  std::optional<ToolProbeResults> results = ToolProbeScript::parse(tail.text(), tools);
  if (results) {
    // Once the end marker is out, the exit code says nothing about the tools.
    return ProbeFinished{std::move(*results)};
  }
  const std::string how = status ? status->description() : "exit status unknown";
  return ProbeFailed{"the shell exited (" + how + ") before the check finished"};
}

}  // namespace

std::vector<std::string> ToolProbe::argv(const std::string& script, ShellMode mode,
                                         const std::optional<std::string>& userShell,
                                         const ShellResolver::ExecutableCheck& isExecutable) {
  return ShellResolver::argv(script, mode, userShell, isExecutable).first;
}

asio::awaitable<ToolProbeOutcome> ToolProbe::run(std::vector<EnvTool> tools, std::string cwd,
                                                 ShellMode mode, EnvironmentMap env,
                                                 std::optional<SandboxSpec> sandbox) const {
  if (tools.empty()) {
    co_return ProbeFinished{};
  }
  const auto shell = env.find("SHELL");
  const std::optional<std::string> userShell =
      shell == env.end() ? std::nullopt : std::optional<std::string>(shell->second);
  const std::vector<std::string> command = argv(ToolProbeScript::script(tools), mode, userShell);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<SpawnedProcess> process;
  try {
    process = ProcessLauncher::launch(executor, command, cwd, env, false, sandbox);
  } catch (const PierwickError& error) {
    co_return ProbeFailed{error.message()};
  }

  const auto tail = std::make_shared<OutputTail>(outputLimit);
  const ExitTask exit(executor, readUntilExit(process, tail));
  EngineClock& clock = SteadyClock::shared();
  std::optional<std::optional<ExitStatus>> status;
  std::exception_ptr failure;
  try {
    status = co_await valueOf(exit, timeout, clock);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isCancellation(failure)) {
    std::rethrow_exception(failure);
  }
  if (status) {
    co_return outcomeOfExit(*status, *tail, tools);
  }

  // From here on no cancellation reaches the waits: the reader must never outlive the run.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  co_await endProcess(*process, exit, termGrace, clock);
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return ProbeTimedOut{timeout};
}

}  // namespace pierwick
