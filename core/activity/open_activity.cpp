#include "core/activity/open_activity.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/activity/history_codec.h"
#include "core/base/json.h"

namespace pierwick {

std::vector<AwakeInterval> OpenSession::intervalsUntil(Date until) const {
  std::vector<AwakeInterval> intervals = closed;
  if (current && until > *current) {
    intervals.push_back({*current, until});
  }
  return intervals;
}

SessionRecord OpenSession::record(Date end, std::optional<Date> awakeUntil) const {
  SessionRecord record;
  record.id = id;
  record.app = app;
  record.name = name;
  record.tags = tags;
  record.start = start;
  record.end = end;
  record.intervals = intervalsUntil(awakeUntil.value_or(end));
  record.runs = runs;
  record.crashes = crashes;
  record.restarts = restarts;
  return record;
}

void OpenSession::trim(Date cut) {
  if (!(cut > start)) {
    return;
  }
  std::vector<AwakeInterval> kept;
  for (AwakeInterval interval : closed) {
    interval.start = std::max(interval.start, cut);
    if (interval.end > interval.start) {
      kept.push_back(interval);
    }
  }
  closed = std::move(kept);
  if (current) {
    current = std::max(*current, cut);
  }
  start = cut;
  runs = static_cast<std::int64_t>(alive.size());
  crashes = 0;
  restarts = 0;
}

std::optional<OpenSession> OpenSession::applyingCutoff(Date cut) const {
  if (lastStop && *lastStop <= cut) {
    return std::nullopt;
  }
  OpenSession trimmed = *this;
  trimmed.trim(cut);
  return trimmed;
}

std::vector<HistoryLine> OpenActivity::recoveredLines(std::optional<Date> stoppedAt) const {
  const Date known = checkpoint;
  const double unconfirmed = stoppedAt ? std::max(0.0, secondsBetween(known, *stoppedAt)) : 0.0;
  std::map<SessionID, const OpenSession*> sessionsByID;
  for (const OpenSession& session : sessions) {
    sessionsByID.try_emplace(session.id, &session);
  }
  std::vector<HistoryLine> lines;
  for (const OpenRun& run : runs) {
    std::vector<AwakeInterval> intervals;
    if (run.session) {
      if (const auto found = sessionsByID.find(*run.session); found != sessionsByID.end()) {
        intervals = found->second->intervalsUntil(known);
      }
    }
    RunRecord record;
    record.id = run.id;
    record.app = run.app;
    record.service = run.service;
    record.session = run.session;
    record.start = run.start;
    record.end = std::max(run.start, known);
    record.awake = awakeSeconds(intervals, run.start, known);
    record.reason = RunEndReason::recovered;
    record.automatic = run.automatic;
    record.readyAfter = run.readyAfter;
    lines.push_back(HistoryLine{std::move(record)});
  }
  for (const OpenSession& session : sessions) {
    const bool wasOpen = !session.lastStop || !session.alive.empty();
    const Date end = wasOpen ? std::max(session.start, known) : *session.lastStop;
    SessionRecord record = session.record(end, wasOpen ? known : *session.lastStop);
    record.unconfirmed = wasOpen ? unconfirmed : 0;
    record.recovered = wasOpen;
    lines.push_back(HistoryLine{std::move(record)});
  }
  return lines;
}

OpenActivity OpenActivity::applyingCutoff(Date cut, const std::optional<AppID>& app) const {
  const auto matches = [&app](const AppID& candidate) { return !app || *app == candidate; };
  OpenActivity result{owner, checkpoint, {}, {}};
  for (const OpenSession& session : sessions) {
    if (!matches(session.app)) {
      result.sessions.push_back(session);
    } else if (std::optional<OpenSession> kept = session.applyingCutoff(cut)) {
      result.sessions.push_back(std::move(*kept));
    }
  }
  for (OpenRun run : runs) {
    if (matches(run.app) && run.start < cut) {
      run.start = cut;
      run.readyAfter.reset();
    }
    result.runs.push_back(std::move(run));
  }
  return result;
}

OpenActivity OpenActivity::applyingCutoffs(const HistoryCutoffs& cutoffs) const {
  OpenActivity result = cutoffs.all ? applyingCutoff(*cutoffs.all, std::nullopt) : *this;
  for (const AppID& app : result.apps()) {
    if (const auto found = cutoffs.apps.find(app.description()); found != cutoffs.apps.end()) {
      result = result.applyingCutoff(found->second, app);
    }
  }
  return result;
}

std::vector<AppID> OpenActivity::apps() const {
  std::vector<AppID> seen;
  const auto note = [&seen](const AppID& app) {
    if (std::find(seen.begin(), seen.end(), app) == seen.end()) {
      seen.push_back(app);
    }
  };
  for (const OpenSession& session : sessions) {
    note(session.app);
  }
  for (const OpenRun& run : runs) {
    note(run.app);
  }
  return seen;
}

OpenActivity OpenActivity::partOf(const AppID& app) const {
  OpenActivity part{owner, checkpoint, {}, {}};
  std::copy_if(sessions.begin(), sessions.end(), std::back_inserter(part.sessions),
               [&app](const OpenSession& session) { return session.app == app; });
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(part.runs),
               [&app](const OpenRun& run) { return run.app == app; });
  return part;
}

namespace {

json uuidText(const Uuid& uuid) { return uuid.uppercaseText(); }

const json& required(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodeError("missing key \"" + std::string(key) + "\"");
  }
  return *found;
}

const json* optionalKey(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

void to_json(json& value, const OpenSession& session) {
  json alive = json::array();
  for (const RunID& run : session.alive) {
    alive.push_back(uuidText(run.raw));
  }
  value = json{{"id", uuidText(session.id.raw)},
               {"app", uuidText(session.app.raw)},
               {"name", session.name},
               {"tags", session.tags},
               {"start", HistoryCodec::dateText(session.start)},
               {"closed", HistoryCodec::intervalsJSON(session.closed)},
               {"runs", session.runs},
               {"crashes", session.crashes},
               {"restarts", session.restarts},
               {"alive", std::move(alive)}};
  if (session.current) {
    value["current"] = HistoryCodec::dateText(*session.current);
  }
  if (session.lastStop) {
    value["lastStop"] = HistoryCodec::dateText(*session.lastStop);
  }
  if (session.pendingToken) {
    value["pendingToken"] = uuidText(*session.pendingToken);
  }
}

void from_json(const json& value, OpenSession& session) {
  session = OpenSession{};
  session.id = SessionID{HistoryCodec::uuidFromJSON(required(value, "id"))};
  session.app = AppID{HistoryCodec::uuidFromJSON(required(value, "app"))};
  session.name = required(value, "name").get<std::string>();
  session.tags = required(value, "tags").get<std::vector<std::string>>();
  session.start = HistoryCodec::dateFromJSON(required(value, "start"));
  session.closed = HistoryCodec::intervalsFromJSON(required(value, "closed"));
  if (const json* current = optionalKey(value, "current")) {
    session.current = HistoryCodec::dateFromJSON(*current);
  }
  session.runs = required(value, "runs").get<std::int64_t>();
  session.crashes = required(value, "crashes").get<std::int64_t>();
  session.restarts = required(value, "restarts").get<std::int64_t>();
  for (const json& run : required(value, "alive")) {
    session.alive.insert(RunID{HistoryCodec::uuidFromJSON(run)});
  }
  if (const json* lastStop = optionalKey(value, "lastStop")) {
    session.lastStop = HistoryCodec::dateFromJSON(*lastStop);
  }
  if (const json* token = optionalKey(value, "pendingToken")) {
    session.pendingToken = HistoryCodec::uuidFromJSON(*token);
  }
}

void to_json(json& value, const OpenRun& run) {
  value = json{{"id", uuidText(run.id.raw)},
               {"app", uuidText(run.app.raw)},
               {"service", run.service},
               {"start", HistoryCodec::dateText(run.start)},
               {"auto", run.automatic}};
  if (run.session) {
    value["session"] = uuidText(run.session->raw);
  }
  if (run.readyAfter) {
    value["readyAfter"] = *run.readyAfter;
  }
}

void from_json(const json& value, OpenRun& run) {
  run = OpenRun{};
  run.id = RunID{HistoryCodec::uuidFromJSON(required(value, "id"))};
  run.app = AppID{HistoryCodec::uuidFromJSON(required(value, "app"))};
  run.service = required(value, "service").get<std::string>();
  if (const json* session = optionalKey(value, "session")) {
    run.session = SessionID{HistoryCodec::uuidFromJSON(*session)};
  }
  run.start = HistoryCodec::dateFromJSON(required(value, "start"));
  run.automatic = required(value, "auto").get<bool>();
  if (const json* readyAfter = optionalKey(value, "readyAfter")) {
    run.readyAfter = readyAfter->get<double>();
  }
}

void to_json(json& value, const OpenActivity& activity) {
  value = json{{"owner", activity.owner},
               {"checkpoint", HistoryCodec::dateText(activity.checkpoint)},
               {"sessions", activity.sessions},
               {"runs", activity.runs}};
}

void from_json(const json& value, OpenActivity& activity) {
  activity = OpenActivity{};
  activity.owner = required(value, "owner").get<ProcessBirth>();
  activity.checkpoint = HistoryCodec::dateFromJSON(required(value, "checkpoint"));
  activity.sessions = required(value, "sessions").get<std::vector<OpenSession>>();
  activity.runs = required(value, "runs").get<std::vector<OpenRun>>();
}

}  // namespace pierwick
