// AutostartPolicy: whether an app whose autostart flag is set starts when the program launches,
// and if not, why (AutostartSkip, whose message the app's badge, notification and log show). A
// pure function of the app's snapshot and two facts the caller gathers: which apps still have
// processes from the previous session, and which of this app's processes another Pierwick
// process runs. portConflict and startFailed describe a start that was tried and failed; decide
// never gives them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/model/app_snapshot.h"
#include "core/process/port_scanner.h"

namespace pierwick {

namespace autostartSkip {
struct NotReviewed {
  bool operator==(const NotReviewed&) const = default;
};
struct ReviewRequired {
  bool operator==(const ReviewRequired&) const = default;
};
struct ConfigErrors {
  bool operator==(const ConfigErrors&) const = default;
};
struct NoServices {
  bool operator==(const NoServices&) const = default;
};
struct Archived {
  bool operator==(const Archived&) const = default;
};
struct LibraryOnly {
  bool operator==(const LibraryOnly&) const = default;
};
struct FolderMissing {
  bool operator==(const FolderMissing&) const = default;
};
struct RunningElsewhere {
  std::int32_t pid = 0;
  bool operator==(const RunningElsewhere&) const = default;
};
struct PreviousSessionStillRunning {
  bool operator==(const PreviousSessionStillRunning&) const = default;
};
struct PortConflicts {
  std::vector<PortConflict> conflicts;  // in the order found; order counts for equality
  bool operator==(const PortConflicts&) const = default;
};
struct StartFailed {
  std::string message;
  bool operator==(const StartFailed&) const = default;
};
}  // namespace autostartSkip

// In the order of its JSON case names.
using AutostartSkip =
    std::variant<autostartSkip::NotReviewed, autostartSkip::ReviewRequired,
                 autostartSkip::ConfigErrors, autostartSkip::NoServices, autostartSkip::Archived,
                 autostartSkip::LibraryOnly, autostartSkip::FolderMissing,
                 autostartSkip::RunningElsewhere, autostartSkip::PreviousSessionStillRunning,
                 autostartSkip::PortConflicts, autostartSkip::StartFailed>;

// The sentence shown for a skip, e.g. "Running in another Pierwick process (pid 4242)".
std::string message(const AutostartSkip& skip);

namespace autostartSkip {
// {"<case>": {}}, {"runningElsewhere": {"pid": n}}, {"portConflict": {"_0": [...]}},
// {"startFailed": {"_0": "..."}}. None or several case keys: DecodeError("Invalid number of keys
// found, expected one.").
void to_json(json& value, const AutostartSkip& skip);
void from_json(const json& value, AutostartSkip& skip);
}  // namespace autostartSkip

namespace autostartDecision {
struct Start {
  bool operator==(const Start&) const = default;
};
struct Skip {
  AutostartSkip skip;
  bool operator==(const Skip&) const = default;
};
}  // namespace autostartDecision

using AutostartDecision = std::variant<autostartDecision::Start, autostartDecision::Skip>;

namespace AutostartPolicy {

// The first rule that applies: archived, library-only, folder missing, configuration problems
// (issues, a worktree blocker, a worktree folder git does not see as present), trust, no
// services, running in another process (the first pid), left from the previous session; else
// start.
AutostartDecision decide(const AppSnapshot& app, const std::set<AppID>& leftoverApps,
                         const std::vector<std::int32_t>& otherProcessPIDs);

}  // namespace AutostartPolicy

}  // namespace pierwick
