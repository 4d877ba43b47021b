// PierwickEvent: one event of the engine's numbered stream, and EventPayload, what happened: a
// closed set of seventeen cases, each carrying values. Only the subscriber queues make
// resyncRequired; no engine operation emits it.
//
// A payload is immutable and shared: one emit hands the same payload to every subscriber's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/actions/action_run.h"
#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/config/config_diff.h"
#include "core/domains/route_plan.h"
#include "core/health/health_result.h"
#include "core/logs/styled_line.h"
#include "core/metrics/metrics_records.h"
#include "core/model/app_snapshot.h"
#include "core/runner/service_snapshot.h"
#include "core/sandbox/sandbox_denial.h"

namespace pierwick {

// The cases of EventPayload, each named after its JSON case.
namespace events {

struct AppAdded {
  AppSnapshot snapshot;
};
struct AppRemoved {
  AppID app;
};
// The complete new snapshot of an app already announced.
struct AppUpdated {
  AppSnapshot snapshot;
};
struct ServiceState {
  ServiceSnapshot snapshot;
};
struct HealthResult {
  ServiceID service;
  RunID run;
  pierwick::HealthResult result;
};
struct LogLines {
  ServiceID service;
  RunID run;
  std::vector<StyledLine> lines;  // oldest first
};
// A changed configuration waits for review: its difference from the one in force.
struct ConfigPending {
  AppID app;
  ConfigDiff diff;
};
struct ConfigError {
  AppID app;
  std::vector<ConfigIssue> issues;
};
struct TrustChanged {
  AppID app;
};
struct RoutesChanged {
  RoutePlan plan;
};
struct Metrics {
  MetricsBatch batch;
};
// No app: the history changed across apps (pruning, recovery).
struct ActivityChanged {
  std::optional<AppID> app;
};
struct ActionRunChanged {
  ActionRun run;
};
struct ActionLogLines {
  RunID run;
  std::vector<StyledLine> lines;
};
struct ActionRunEvicted {
  AppID app;
  RunID run;
};
struct SandboxDenied {
  SandboxDenial denial;
};
// The subscriber fell behind; `revision` is the counter when its buffer overflowed.
struct ResyncRequired {
  std::uint64_t revision = 0;
};

}  // namespace events

// In declaration order: the index is the case's number.
using EventPayload =
    std::variant<events::AppAdded, events::AppRemoved, events::AppUpdated, events::ServiceState,
                 events::HealthResult, events::LogLines, events::ConfigPending, events::ConfigError,
                 events::TrustChanged, events::RoutesChanged, events::Metrics,
                 events::ActivityChanged, events::ActionRunChanged, events::ActionLogLines,
                 events::ActionRunEvicted, events::SandboxDenied, events::ResyncRequired>;

// "appAdded", "appRemoved"...: the case's JSON name.
std::string_view caseName(const EventPayload& payload);

struct PierwickEvent {
  std::uint64_t seq = 0;  // the engine's change counter once this event was counted
  std::shared_ptr<const EventPayload> payload;
};

// The payload's coding lives beside its cases, where lookup by argument finds it.
namespace events {
// {"<case>": {"_0": ..., "_1": ..., "_2": ...}}; an absent activityChanged app leaves "_0" out.
// Reading ignores keys that name no case; none or several case keys throw DecodeError("Invalid
// number of keys found, expected one.").
void to_json(json& value, const EventPayload& payload);
void from_json(const json& value, EventPayload& payload);
}  // namespace events
// {"seq": n, "payload": {...}}, both required.
void to_json(json& value, const PierwickEvent& event);
void from_json(const json& value, PierwickEvent& event);

}  // namespace pierwick
