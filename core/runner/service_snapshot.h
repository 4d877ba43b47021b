// ServiceSnapshot: the published state of one service, and the rules read off it. A service's
// runner owns the live snapshot and publishes copies; every view, the menu bar, notifications,
// the domains server's status pages and the assistant take the service's one word from
// `summary()` and its warning from `needsAttention()`, so those two rules live here and nowhere
// else. RestartPolicy holds the rules a runner applies when a process exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base/duration.h"
#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/config/service_rules.h"
#include "core/health/health_result.h"
#include "core/platform/process_table.h"
#include "core/process/exit_status.h"

namespace pierwick {

// What the service's process is doing.
struct ProcessState {
  struct Stopped {  // no process, and none is wanted
    bool operator==(const Stopped&) const = default;
  };
  struct Starting {  // spawned, not yet confirmed
    bool operator==(const Starting&) const = default;
  };
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Stopping {  // a stop was asked for and is in progress
    bool operator==(const Stopping&) const = default;
  };
  struct Exited {
    ExitStatus status;
    bool requested;  // the exit followed a stop the program asked for
    bool operator==(const Exited&) const = default;
  };

  std::variant<Stopped, Starting, Running, Stopping, Exited> value;

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  // Starting, running or stopping.
  bool isActive() const;
  bool operator==(const ProcessState&) const = default;
};

// Whether dependants may rely on the service.
struct Readiness {
  struct Waiting {  // waits for its dependencies before it is started
    bool operator==(const Waiting&) const = default;
  };
  struct NotReady {  // also the state of a service never started
    bool operator==(const NotReady&) const = default;
  };
  struct Ready {
    bool operator==(const Ready&) const = default;
  };
  struct Blocked {
    std::string reason;  // a sentence for the user, e.g. "Docker isn't running"
    bool operator==(const Blocked&) const = default;
  };

  std::variant<Waiting, NotReady, Ready, Blocked> value;

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  bool operator==(const Readiness&) const = default;
};

struct RestartInfo {
  std::int64_t attempts = 0;              // restarts scheduled since the last reset; never < 0
  std::optional<Duration> nextAttemptIn;  // the delay of the restart now scheduled
  bool paused = false;                    // the attempt limit was reached

  bool operator==(const RestartInfo&) const = default;
};

// The one word shown for a service; its JSON is its text.
enum class ServiceSummary {
  stopped,
  waiting,
  starting,
  healthy,
  running,
  unhealthy,
  crashed,
  blocked,
  stopping,
};

std::string_view serviceSummaryText(ServiceSummary summary);
// Nothing for any text but the nine summaries' own.
std::optional<ServiceSummary> serviceSummaryFromText(std::string_view text);

struct ServiceSnapshot {
  ServiceID id;
  std::optional<RunID> runID;  // the current run, or the last one; absent before the first start
  ProcessState process{ProcessState::Stopped{}};
  HealthState health{HealthState::NotConfigured{}};
  Readiness readiness{Readiness::NotReady{}};
  RestartInfo restart;
  std::optional<ExitStatus> lastExit;
  bool pendingRestart = false;     // the configuration changed while it runs
  bool removedFromConfig = false;  // gone from the configuration; never restarted again
  bool hasHealthCheck = false;
  RestartPolicyKind restartPolicy = RestartPolicyKind::no;
  std::optional<ProcessBirth> rootProcess;

  // The snapshot of a service that has not started yet.
  static ServiceSnapshot initial(ServiceID id, bool hasHealthCheck,
                                 RestartPolicyKind restartPolicy);

  ServiceSummary summary() const;
  // Unhealthy, blocked, or crashed with no restart scheduled.
  bool needsAttention() const;

  bool operator==(const ServiceSnapshot&) const = default;
};

namespace RestartPolicy {

// How long a run must have been ready for a crash to start the attempt count afresh.
inline constexpr Duration stableAfter = Duration::seconds(60);

bool shouldRestart(RestartPolicyKind policy, const ExitStatus& exit);
// The delay before restart number `attempts` + 1: `initial` doubled `attempts` times, never
// above `maximum`. An initial delay above the maximum gives the maximum.
Duration restartDelay(std::int64_t attempts, Duration initial, Duration maximum);

}  // namespace RestartPolicy

void to_json(json& value, const ProcessState& state);
void from_json(const json& value, ProcessState& state);
void to_json(json& value, const Readiness& readiness);
void from_json(const json& value, Readiness& readiness);
void to_json(json& value, const RestartInfo& info);
void from_json(const json& value, RestartInfo& info);
void to_json(json& value, const ServiceSummary& summary);
void from_json(const json& value, ServiceSummary& summary);
// Writes "summary" and "needsAttention" as computed now; reading ignores them and recomputes.
void to_json(json& value, const ServiceSnapshot& snapshot);
void from_json(const json& value, ServiceSnapshot& snapshot);

}  // namespace pierwick
