// Open activity: the sessions and runs a tracker holds that have not closed into records yet, and
// OpenActivity, one process's checkpoint of them, the element of the history folder's
// "open.json". A later process turns the element of a process that ended into finished records
// (recoveredLines), counted up to the checkpoint and no further. Cut-offs reach open activity
// through applyingCutoff, for the tracker's own and for other processes' stored elements alike.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/activity/history_cutoffs.h"
#include "core/activity/history_records.h"
#include "core/base/json_fwd.h"
#include "core/platform/process_table.h"

namespace pierwick {

struct OpenSession {
  SessionID id;
  AppID app;
  std::string name;
  std::vector<std::string> tags;
  Date start;
  std::vector<AwakeInterval> closed;  // finished awake intervals, in the order they closed
  std::optional<Date> current;        // start of the awake interval in progress
  std::int64_t runs = 0;
  std::int64_t crashes = 0;
  std::int64_t restarts = 0;
  std::set<RunID> alive;             // its runs still open
  std::optional<Date> lastStop;      // when the last alive run ended; only while none is alive
  std::optional<Uuid> pendingToken;  // only while it waits out its grace

  // The intervals up to `until`: closed ones plus [current, until] when that is not empty.
  std::vector<AwakeInterval> intervalsUntil(Date until) const;
  // Its record as history, ending at `end` and awake until `awakeUntil` (the end when not given).
  SessionRecord record(Date end, std::optional<Date> awakeUntil = std::nullopt) const;
  // Cut at `cut`: intervals clipped to begin there, current moved up to it, start = cut and the
  // counters restarted with the runs still open. Nothing unless `cut` is after the start.
  void trim(Date cut);
  // Nothing when it was waiting out its grace with everything before `cut`; else trimmed.
  std::optional<OpenSession> applyingCutoff(Date cut) const;
  bool operator==(const OpenSession&) const = default;
};

struct OpenRun {
  RunID id;
  AppID app;
  std::string service;
  std::optional<SessionID> session;
  Date start;
  bool automatic = false;
  std::optional<double> readyAfter;
  bool operator==(const OpenRun&) const = default;
};

struct OpenActivity {
  ProcessBirth owner;
  Date checkpoint;                    // the last moment its activity is known to have been open
  std::vector<OpenSession> sessions;  // by start, earliest first
  std::vector<OpenRun> runs;          // by start, earliest first

  bool isEmpty() const { return sessions.empty() && runs.empty(); }
  // Finished records of this element of an ended process: run lines, then session lines. With
  // `stoppedAt` the time after the checkpoint is counted as unconfirmed.
  std::vector<HistoryLine> recoveredLines(std::optional<Date> stoppedAt) const;
  // A copy with `cut` applied to the sessions and runs of `app`, or of every app.
  OpenActivity applyingCutoff(Date cut, const std::optional<AppID>& app) const;
  // A copy with the stored cut-offs applied: `all` first, then each app's own date.
  OpenActivity applyingCutoffs(const HistoryCutoffs& cutoffs) const;
  // The apps of its sessions, then of its runs, each once in order of first appearance.
  std::vector<AppID> apps() const;
  // The part of this element that belongs to `app`.
  OpenActivity partOf(const AppID& app) const;
  bool operator==(const OpenActivity&) const = default;
};

void to_json(json& value, const OpenSession& session);
void from_json(const json& value, OpenSession& session);
void to_json(json& value, const OpenRun& run);
void from_json(const json& value, OpenRun& run);
// The owner is written as {"pid", "startSec", "startUsec", "bootID"}.
void to_json(json& value, const OpenActivity& activity);
void from_json(const json& value, OpenActivity& activity);

}  // namespace pierwick
