// ToolRun: runs one short outside program (git, docker, tar, an installer...) to its end without
// a terminal, under a time limit, and gives back what it wrote with how it ended. `run` collects
// the output for a caller that parses it afterwards; `runLines` streams it as lines for long
// commands that report progress, with an optional limit on silence.
//
// A run that must be stopped gets SIGTERM, 0.5 s on the engine clock, then SIGKILL, after which
// its output is no longer read: a descendant that still holds the pipe cannot hold the run open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"

namespace pierwick {

// How a tool run ended. Output is the raw bytes read from the pipe, in order, undecoded.
struct ToolRunOutcome {
  // Exit code 0, output within its limit.
  struct Finished {
    std::string output;
    bool operator==(const Finished&) const = default;
  };
  // A non-zero exit code (given), or no code: killed by a signal, stopped at the output limit,
  // or never started.
  struct Failed {
    std::optional<std::int32_t> code;
    std::string output;
    bool operator==(const Failed&) const = default;
  };
  // Ended because its time limit or its stall limit ran out.
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };

  std::variant<Finished, Failed, TimedOut> value;

  static ToolRunOutcome finished(std::string output) { return {Finished{std::move(output)}}; }
  static ToolRunOutcome failed(std::optional<std::int32_t> code, std::string output) {
    return {Failed{code, std::move(output)}};
  }
  static ToolRunOutcome timedOut() { return {TimedOut{}}; }
  bool operator==(const ToolRunOutcome&) const = default;
};

class ToolRun {
public:
  static constexpr Duration terminationGrace = Duration::milliseconds(500);
  // What `runLines` keeps of its output: the last bytes only, so that a long install or clone
  // cannot grow memory without bound. Every line still reaches the line handler.
  static constexpr std::size_t keptLineOutput = std::size_t{16} << 20;

  explicit ToolRun(EngineClock& clock) : clock_(&clock) {}

  // Runs `arguments` (element 0 an absolute path) in `folder` with exactly `environment`.
  // Standard error joins the output when `includeStderr` is set and goes to /dev/null otherwise.
  // The first chunk that would take the output past `outputLimit` is dropped and the program
  // killed at once. Never throws: a program that cannot start is `failed` with no code and no
  // output. A cancelled caller gets no early return: the run still ends by exit or time limit.
  asio::awaitable<ToolRunOutcome> run(std::vector<std::string> arguments, std::string folder,
                                      Environment environment, Duration timeout,
                                      bool includeStderr = false,
                                      std::optional<SandboxSpec> sandbox = std::nullopt,
                                      std::optional<std::size_t> outputLimit = std::nullopt) const;

  // Like `run` with standard error always joined and no output limit, handing each line
  // (LineSplitter) to `onLine` as it arrives, from another strand, and a last unterminated line
  // once the program has ended; calls never overlap. When the output stays silent longer than
  // `stallTimeout` (looked at every quarter of it, at least every second) the run is ended and
  // is `timedOut`. Cancelling the caller ends the program (SIGTERM, the grace, SIGKILL) and
  // gives the outcome of that exit. `onLine` must not throw.
  asio::awaitable<ToolRunOutcome> runLines(std::vector<std::string> arguments, std::string folder,
                                           Environment environment, Duration timeout,
                                           std::optional<Duration> stallTimeout,
                                           std::optional<SandboxSpec> sandbox,
                                           std::function<void(std::string)> onLine) const;

private:
  asio::awaitable<ToolRunOutcome> collect(std::vector<std::string> arguments, std::string folder,
                                          Environment environment, Duration timeout,
                                          bool includeStderr, std::optional<SandboxSpec> sandbox,
                                          std::optional<std::size_t> outputLimit) const;

  EngineClock* clock_;  // the engine's; outlives every run
};

}  // namespace pierwick
