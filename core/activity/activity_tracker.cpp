#include "core/activity/activity_tracker.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/activity/activity_log.h"

namespace pierwick {
namespace {

// An end before its start means the wall clock was set back; the span is dropped, not negated.
void reportClockWentBack(std::string_view what, Date start, Date end) {
  activityLog().error("{} ends {:f}s before it starts (the clock went back); dropped", what,
                      secondsBetween(end, start));
}

// Closes the session's awake interval in progress at `end`.
void closeCurrentInterval(OpenSession& session, Date end) {
  if (!session.current) {
    return;
  }
  if (end < *session.current) {
    reportClockWentBack("an awake interval", *session.current, end);
  }
  if (end > *session.current) {
    session.closed.push_back({*session.current, end});
  }
  session.current.reset();
}

RunRecord runRecord(const OpenRun& run, std::optional<SessionID> session, Date end, double awake,
                    RunEndReason reason, std::optional<ExitStatus> exit) {
  RunRecord record;
  record.id = run.id;
  record.app = run.app;
  record.service = run.service;
  record.session = std::move(session);
  record.start = run.start;
  record.end = end;
  record.awake = awake;
  record.reason = reason;
  record.exit = std::move(exit);
  record.automatic = run.automatic;
  record.readyAfter = run.readyAfter;
  return record;
}

std::string labelName(const AppLabels& labels) {
  if (labels.inLibrary && labels.displayName) {
    return *labels.displayName;
  }
  if (labels.configName) {
    return *labels.configName;
  }
  if (labels.folderMissing && labels.lastConfigName) {
    return *labels.lastConfigName;
  }
  return std::filesystem::path(labels.projectPath).filename().string();
}

}  // namespace

ActivityOutputs ActivityTracker::serviceChanged(const ServiceSnapshot& snapshot, Date now) {
  if (!snapshot.runID) {
    return {};
  }
  const RunID& id = *snapshot.runID;
  const auto* exited = std::get_if<ProcessState::Exited>(&snapshot.process.value);
  if (exited || snapshot.process.is<ProcessState::Stopped>()) {
    const auto found = runs_.find(id);
    if (found == runs_.end()) {
      return {};
    }
    RunEndReason reason = RunEndReason::requested;
    std::optional<ExitStatus> exit;
    if (exited) {
      exit = exited->status;
      if (!exited->requested) {
        reason = exited->status.isSuccess() ? RunEndReason::exited : RunEndReason::crashed;
      }
    }
    const OpenRun run = found->second;
    return closeRun(run, reason, std::move(exit), now);
  }
  ActivityOutputs outputs;
  if (!runs_.contains(id)) {
    if (wasRecentlyClosed(id)) {
      return {};
    }
    outputs = openRun(id, snapshot, snapshot.restart.attempts > 0, now);
  }
  OpenRun& run = runs_.at(id);
  if (snapshot.readiness.is<Readiness::Ready>() && !run.readyAfter) {
    run.readyAfter = std::max(0.0, secondsBetween(run.start, now));
  }
  return outputs;
}

ActivityOutputs ActivityTracker::openRun(const RunID& id, const ServiceSnapshot& snapshot,
                                         bool automatic, Date now) {
  const AppID& app = snapshot.id.app;
  auto [found, isNew] = sessions_.try_emplace(app);
  OpenSession& session = found->second;
  if (isNew) {
    session.id = SessionID::random();
    session.app = app;
    session.start = now;
  }
  session.lastStop.reset();
  session.pendingToken.reset();
  if (!session.current && !asleep_) {
    session.current = now;
  }
  session.alive.insert(id);
  ++session.runs;
  if (automatic) {
    ++session.restarts;
  }
  runs_[id] = OpenRun{id, app, snapshot.id.name, session.id, now, automatic, std::nullopt};
  return {ActivityChanged{app}};
}

ActivityOutputs ActivityTracker::closeRun(const OpenRun& run, RunEndReason reason,
                                          std::optional<ExitStatus> exit, Date now) {
  if (now < run.start) {
    reportClockWentBack("a run's awake time", run.start, now);
  }
  runs_.erase(run.id);
  rememberClosed(run.id);
  const auto found = sessions_.find(run.app);
  if (found == sessions_.end() || found->second.id != run.session) {
    return {runRecord(run, run.session, now, 0, reason, std::move(exit)), ActivityChanged{run.app}};
  }
  OpenSession& session = found->second;
  const double awake = awakeSeconds(session.intervalsUntil(now), run.start, now);
  if (reason == RunEndReason::crashed) {
    ++session.crashes;
  }
  session.alive.erase(run.id);
  ActivityOutputs outputs{runRecord(run, session.id, now, awake, reason, std::move(exit)),
                          ActivityChanged{run.app}};
  if (session.alive.empty()) {
    closeCurrentInterval(session, now);
    session.lastStop = now;
    session.pendingToken = Uuid::random();
    outputs.push_back(SessionPending{run.app, *session.pendingToken});
  }
  return outputs;
}

ActivityOutputs ActivityTracker::failedToStart(const ServiceID& service, Date now) const {
  RunRecord record;
  record.id = RunID::random();
  record.app = service.app;
  record.service = service.name;
  if (const auto found = sessions_.find(service.app); found != sessions_.end()) {
    record.session = found->second.id;
  }
  record.start = now;
  record.end = now;
  record.reason = RunEndReason::failedToStart;
  return {std::move(record), ActivityChanged{service.app}};
}

ActivityOutputs ActivityTracker::closeSession(const AppID& app, const Uuid& token) {
  const auto found = sessions_.find(app);
  if (found == sessions_.end() || found->second.pendingToken != token ||
      !found->second.alive.empty() || !found->second.lastStop) {
    return {};
  }
  SessionRecord record = found->second.record(*found->second.lastStop);
  sessions_.erase(found);
  return {std::move(record), ActivityChanged{app}};
}

ActivityOutputs ActivityTracker::closePendingSessions() {
  std::vector<std::pair<AppID, Uuid>> pending;
  for (const auto& [app, session] : sessions_) {
    if (session.alive.empty() && session.pendingToken) {
      pending.emplace_back(app, *session.pendingToken);
    }
  }
  ActivityOutputs outputs;
  for (const auto& [app, token] : pending) {
    ActivityOutputs closed = closeSession(app, token);
    outputs.insert(outputs.end(), closed.begin(), closed.end());
  }
  return outputs;
}

ActivityOutputs ActivityTracker::closeApp(const AppID& app, Date now) {
  std::vector<OpenRun> appRuns;
  for (const auto& [id, run] : runs_) {
    if (run.app == app) {
      appRuns.push_back(run);
    }
  }
  ActivityOutputs outputs;
  for (const OpenRun& run : sortedByStart(std::move(appRuns))) {
    for (ActivityOutput& output : closeRun(run, RunEndReason::requested, std::nullopt, now)) {
      if (!std::holds_alternative<SessionPending>(output)) {
        outputs.push_back(std::move(output));
      }
    }
  }
  if (const auto found = sessions_.find(app); found != sessions_.end()) {
    outputs.push_back(found->second.record(found->second.lastStop.value_or(now)));
    outputs.push_back(ActivityChanged{app});
    sessions_.erase(found);
  }
  return outputs;
}

void ActivityTracker::sleep(Date date) {
  if (asleep_) {
    return;
  }
  asleep_ = true;
  sleptSinceCheckpoint_ = true;
  for (auto& [app, session] : sessions_) {
    closeCurrentInterval(session, date);
  }
}

void ActivityTracker::wake(Date date) {
  asleep_ = false;
  for (auto& [app, session] : sessions_) {
    if (!session.alive.empty() && !session.current) {
      session.current = date;
    }
  }
}

void ActivityTracker::removeUnnoticedSleep(Date previous, Date now,
                                           double awakeSecondsSincePrevious) {
  const Date gapEnd = addingSeconds(now, -awakeSecondsSincePrevious);
  if (!(gapEnd > previous)) {
    return;
  }
  const AwakeInterval gap{previous, gapEnd};
  for (auto& [app, session] : sessions_) {
    std::vector<AwakeInterval> kept;
    for (const AwakeInterval& interval : session.closed) {
      for (const AwakeInterval& part : interval.subtracting(gap)) {
        kept.push_back(part);
      }
    }
    session.closed = std::move(kept);
    if (session.current && *session.current < gapEnd) {
      if (*session.current < previous) {
        session.closed.push_back({*session.current, previous});
      }
      session.current = gapEnd;
    }
  }
}

void ActivityTracker::relabel(const std::vector<AppLabels>& apps) {
  for (const AppLabels& labels : apps) {
    const auto found = sessions_.find(labels.app);
    if (found == sessions_.end()) {
      continue;
    }
    std::string name = labelName(labels);
    std::vector<std::string> tags = labels.inLibrary ? labels.tags : std::vector<std::string>{};
    if (name != found->second.name || tags != found->second.tags) {
      found->second.name = std::move(name);
      found->second.tags = std::move(tags);
    }
  }
}

std::vector<SessionRecord> ActivityTracker::liveSessions(Date now) const {
  std::vector<SessionRecord> records;
  for (const auto& [app, session] : sessions_) {
    SessionRecord record = session.record(session.lastStop.value_or(now));
    record.isLive = true;
    records.push_back(std::move(record));
  }
  return sortedByStart(std::move(records));
}

std::vector<RunRecord> ActivityTracker::liveRuns(const SessionID& session, Date now) const {
  std::vector<AwakeInterval> intervals;
  for (const auto& [app, open] : sessions_) {
    if (open.id == session) {
      intervals = open.intervalsUntil(now);
    }
  }
  std::vector<RunRecord> records;
  for (const auto& [id, run] : runs_) {
    if (run.session == session) {
      RunRecord record = runRecord(run, run.session, now, awakeSeconds(intervals, run.start, now),
                                   RunEndReason::requested, std::nullopt);
      record.isLive = true;
      records.push_back(std::move(record));
    }
  }
  return sortedByStart(std::move(records));
}

std::optional<OpenActivity> ActivityTracker::checkpoint(const ProcessBirth& owner, Date now) const {
  if (!hasOpenActivity()) {
    return std::nullopt;
  }
  OpenActivity activity{owner, now, {}, {}};
  for (const auto& [app, session] : sessions_) {
    activity.sessions.push_back(session);
  }
  for (const auto& [id, run] : runs_) {
    activity.runs.push_back(run);
  }
  activity.sessions = sortedByStart(std::move(activity.sessions));
  activity.runs = sortedByStart(std::move(activity.runs));
  return activity;
}

void ActivityTracker::applyCutoff(Date cut, const std::optional<AppID>& app) {
  for (auto found = sessions_.begin(); found != sessions_.end();) {
    if (app && found->first != *app) {
      ++found;
      continue;
    }
    if (std::optional<OpenSession> kept = found->second.applyingCutoff(cut)) {
      found->second = std::move(*kept);
      ++found;
    } else {
      found = sessions_.erase(found);
    }
  }
  for (auto& [id, run] : runs_) {
    if ((!app || run.app == *app) && run.start < cut) {
      run.start = cut;
      run.readyAfter.reset();
    }
  }
}

void ActivityTracker::applyCutoffs(const HistoryCutoffs& current, const HistoryCutoffs& applied) {
  std::vector<AppID> apps;
  for (const auto& [app, session] : sessions_) {
    apps.push_back(app);
  }
  for (const auto& [id, run] : runs_) {
    if (std::find(apps.begin(), apps.end(), run.app) == apps.end()) {
      apps.push_back(run.app);
    }
  }
  for (const AppID& app : apps) {
    const std::optional<Date> next = current.cutoff(app);
    if (next && *next > applied.cutoff(app).value_or(Date::min())) {
      applyCutoff(*next, app);
    }
  }
}

void ActivityTracker::rememberClosed(const RunID& id) {
  recentlyClosed_.push_back(id);
  if (recentlyClosed_.size() > recentlyClosedLimit) {
    recentlyClosed_.pop_front();
  }
}

bool ActivityTracker::wasRecentlyClosed(const RunID& id) const {
  return std::find(recentlyClosed_.begin(), recentlyClosed_.end(), id) != recentlyClosed_.end();
}

}  // namespace pierwick
