// ShellProbe: a service is healthy when its health command exits with code 0. The command runs as
// a short child process through the process launcher, in the service's folder, environment and
// sandbox, with standard input from /dev/null and its output and errors in one pipe. Only the
// last 4096 bytes of that output are kept (OutputTail), so a chatty command cannot grow memory,
// and they become the result's detail. A command that outlives its time is sent SIGTERM, and
// SIGKILL a second later; the check returns only once the command is reaped and its output read,
// so nothing of a check outlives it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/health/health_probe.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"

namespace pierwick {

// The last `limit` bytes of everything appended. Shared by a check and the reader of its
// command's output, hence the lock.
class OutputTail {
public:
  static constexpr std::size_t defaultLimit = 4096;

  explicit OutputTail(std::size_t limit = defaultLimit) : limit_(limit) {}

  void append(std::string_view bytes);
  // The kept bytes as UTF-8; invalid sequences, such as a character cut in two by the limit,
  // read as U+FFFD.
  std::string text() const;

private:
  std::size_t limit_;
  mutable std::mutex mutex_;
  std::string data_;  // guarded by mutex_
};

class ShellProbe final : public HealthProbe {
public:
  // `argv[0]` is an absolute path.
  ShellProbe(std::vector<std::string> argv, std::string cwd, Environment env,
             std::optional<SandboxSpec> sandbox);

  // Exit code 0: passed, with the command's output (trimmed) as the detail, or "exit 0" when it
  // printed nothing. Another code: "exit 3", or "exit 3: <output>". A signal: "killed by signal 9
  // (Killed)", likewise followed by the output. Too slow: "timed out after <deadline>". A command
  // that cannot start: the launcher's message. Cancelling the check stops the command the same
  // way as a time-out and gives "cancelled".
  asio::awaitable<HealthResult> check(Duration deadline) override;

private:
  std::vector<std::string> argv_;
  std::string cwd_;
  Environment env_;
  std::optional<SandboxSpec> sandbox_;
};

// `text` without white space and line breaks at either end (ASCII and Unicode).
std::string trimmedOutput(std::string_view text);

}  // namespace pierwick
