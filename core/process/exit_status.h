// ExitStatus: how a process ended, as history records and engine snapshots keep it; RunSignal:
// what a started process reports on its one stream (output bytes, its exit, the end of its
// output).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/base/json_fwd.h"

namespace pierwick {

struct ExitStatus {
  struct Exited {
    std::int32_t
        code;  // 0 to 255; no initialiser, so ExitStatus stays default-constructible in g++ 12
    bool operator==(const Exited&) const = default;
  };
  struct Signaled {
    std::int32_t signal;
    bool operator==(const Signaled&) const = default;
  };

  std::variant<Exited, Signaled> value;

  static ExitStatus exited(std::int32_t code) { return ExitStatus{Exited{code}}; }
  static ExitStatus signaled(std::int32_t signal) { return ExitStatus{Signaled{signal}}; }
  // What waitpid reported.
  static ExitStatus fromWaitStatus(int status);

  // "exited with code 3", "killed by signal 9 (Killed)".
  std::string description() const;
  bool isSuccess() const;
  bool operator==(const ExitStatus&) const = default;
};

// {"exited":{"_0":3}} or {"signaled":{"_0":9}}.
void to_json(json& value, const ExitStatus& status);
void from_json(const json& value, ExitStatus& status);

struct RunOutput {
  std::string bytes;  // one read, at most 64 KiB, undecoded
  bool operator==(const RunOutput&) const = default;
};
struct RunExit {
  ExitStatus status;
  bool operator==(const RunExit&) const = default;
};
struct RunEndOfOutput {
  bool operator==(const RunEndOfOutput&) const = default;
};
using RunSignal = std::variant<RunOutput, RunExit, RunEndOfOutput>;

}  // namespace pierwick
