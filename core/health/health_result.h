// HealthResult and HealthState: one health check's outcome and what the health monitor makes of
// the run of outcomes. Both travel in engine events and inside every ServiceSnapshot. A check
// never fails as an operation: every problem is a result that did not pass, with a one-line
// detail in plain words.
#pragma once

#include <string>
#include <variant>

#include "core/base/duration.h"
#include "core/base/json_fwd.h"

namespace pierwick {

struct HealthResult {
  bool passed = false;
  Duration latency;    // from the start of the check to its answer
  std::string detail;  // "HTTP 200", "connection refused", "timed out after 2s"...
  Date at;             // when the result was made (wall clock)

  // The result of a check that ran out of time: the detail names the time allowed, never the
  // time taken, so that repeated time-outs read the same.
  static HealthResult timedOut(Duration allowed, Duration elapsed);

  bool operator==(const HealthResult&) const = default;
};

struct HealthState {
  struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct Healthy {
    bool operator==(const Healthy&) const = default;
  };
  // Enough consecutive checks failed; carries the latest failing result.
  struct Unhealthy {
    HealthResult result;
    bool operator==(const Unhealthy&) const = default;
  };

  std::variant<NotConfigured, Checking, Healthy, Unhealthy> value;

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  bool operator==(const HealthState&) const = default;
};

// {"passed":…, "latency":[high, low], "detail":…, "at":"…Z"}; all four keys required.
void to_json(json& value, const HealthResult& result);
void from_json(const json& value, HealthResult& result);
// {"healthy":{}}, {"unhealthy":{"_0":{…}}}...; keys naming no case are ignored.
void to_json(json& value, const HealthState& state);
void from_json(const json& value, HealthState& state);

}  // namespace pierwick
