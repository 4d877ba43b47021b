// ActivityTracker: turns the engine's service snapshots, failed starts, sleep and wake notices
// into open sessions and runs, and closes them into history records counted in awake time. A
// session of an app lasts from its first run's start until its last run has stayed ended for a
// grace period (the engine waits it out and calls closeSession with the token it was given). It
// reads no clock and does no I/O: every operation is given "now" and returns what the engine must
// write, schedule and announce. It has no lock: it lives on the engine's actor.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/activity/open_activity.h"
#include "core/runner/service_snapshot.h"

namespace pierwick {

// The app's last run ended: after the grace, close the session if it still carries `token`.
struct SessionPending {
  AppID app;
  Uuid token;
  bool operator==(const SessionPending&) const = default;
};
// The app's activity changed: announce it once the write has landed.
struct ActivityChanged {
  AppID app;
  bool operator==(const ActivityChanged&) const = default;
};
using ActivityOutput = std::variant<RunRecord, SessionRecord, SessionPending, ActivityChanged>;
using ActivityOutputs = std::vector<ActivityOutput>;

// What the engine knows of one app for naming its session (its runtime and library entry).
struct AppLabels {
  AppID app;
  bool inLibrary = false;
  std::optional<std::string> displayName;  // the library entry's, when it has one
  std::vector<std::string> tags;           // the library entry's
  std::optional<std::string> configName;   // of the loaded configuration
  bool folderMissing = false;
  std::optional<std::string> lastConfigName;
  std::string projectPath;
};

class ActivityTracker {
public:
  // The most recently closed run ids remembered, so that a late snapshot never reopens one.
  static constexpr std::size_t recentlyClosedLimit = 256;

  ActivityOutputs serviceChanged(const ServiceSnapshot& snapshot, Date now);
  // A start that failed before any process ran: a record, no session opened or counted.
  ActivityOutputs failedToStart(const ServiceID& service, Date now) const;
  // Nothing unless the app's session still waits out its grace with this token.
  ActivityOutputs closeSession(const AppID& app, const Uuid& token);
  // At quit: every session waiting out its grace, closed now.
  ActivityOutputs closePendingSessions();
  // The app was removed: its runs end as requested and its session closes at once.
  ActivityOutputs closeApp(const AppID& app, Date now);

  void sleep(Date date);
  void wake(Date date);
  // Removes a sleep that came without a notice: the gap from `previous` to now − awakeSeconds.
  void removeUnnoticedSleep(Date previous, Date now, double awakeSecondsSincePrevious);
  // Names and tags of the open sessions of the apps in `apps`; others keep theirs.
  void relabel(const std::vector<AppLabels>& apps);

  // Open activity as records for queries, marked live.
  std::vector<SessionRecord> liveSessions(Date now) const;
  std::vector<RunRecord> liveRuns(const SessionID& session, Date now) const;

  // This process's element of "open.json", or nothing when nothing is open.
  std::optional<OpenActivity> checkpoint(const ProcessBirth& owner, Date now) const;
  // A clear at `cut` of one app's or every app's history, applied to what is open.
  void applyCutoff(Date cut, const std::optional<AppID>& app);
  // Applies to each open app the new cut-offs where they moved later than the applied ones.
  void applyCutoffs(const HistoryCutoffs& current, const HistoryCutoffs& applied);

  bool hasOpenSessions() const { return !sessions_.empty(); }
  bool hasOpenActivity() const { return !sessions_.empty() || !runs_.empty(); }
  bool sleptSinceCheckpoint() const { return sleptSinceCheckpoint_; }
  void clearSleptSinceCheckpoint() { sleptSinceCheckpoint_ = false; }
  bool isAsleep() const { return asleep_; }

private:
  ActivityOutputs openRun(const RunID& id, const ServiceSnapshot& snapshot, bool automatic,
                          Date now);
  ActivityOutputs closeRun(const OpenRun& run, RunEndReason reason, std::optional<ExitStatus> exit,
                           Date now);
  void rememberClosed(const RunID& id);
  bool wasRecentlyClosed(const RunID& id) const;

  std::map<AppID, OpenSession> sessions_;
  std::map<RunID, OpenRun> runs_;
  bool asleep_ = false;
  bool sleptSinceCheckpoint_ = false;
  std::deque<RunID> recentlyClosed_;
};

}  // namespace pierwick
