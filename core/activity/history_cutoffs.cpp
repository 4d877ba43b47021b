#include "core/activity/history_cutoffs.h"

#include <algorithm>

#include "core/activity/history_codec.h"
#include "core/base/json.h"

namespace pierwick {

std::string_view historyRetentionText(HistoryRetention retention) {
  switch (retention) {
    case HistoryRetention::forever:
      return "forever";
    case HistoryRetention::year:
      return "year";
    case HistoryRetention::sixMonths:
      return "sixMonths";
  }
  return {};
}

std::optional<HistoryRetention> historyRetentionFromText(std::string_view text) {
  for (const HistoryRetention retention :
       {HistoryRetention::forever, HistoryRetention::year, HistoryRetention::sixMonths}) {
    if (historyRetentionText(retention) == text) {
      return retention;
    }
  }
  return std::nullopt;
}

std::optional<Date> retentionCutoff(HistoryRetention retention, Date now,
                                    const ActivityCalendar& calendar) {
  switch (retention) {
    case HistoryRetention::forever:
      return std::nullopt;
    case HistoryRetention::year:
      return calendar.adding(now, ActivityCalendar::Unit::year, -1);
    case HistoryRetention::sixMonths:
      return calendar.adding(now, ActivityCalendar::Unit::month, -6);
  }
  return std::nullopt;
}

std::optional<Date> HistoryCutoffs::cutoff(const AppID& app) const {
  std::optional<Date> result = all;
  if (const auto found = apps.find(app.description()); found != apps.end()) {
    result = result ? std::max(*result, found->second) : found->second;
  }
  return result;
}

namespace {

void trim(SessionRecord& session, Date cut) {
  session.start = cut;
  std::vector<AwakeInterval> kept;
  for (AwakeInterval interval : session.intervals) {
    interval.start = std::max(interval.start, cut);
    if (interval.end > interval.start) {
      kept.push_back(interval);
    }
  }
  session.intervals = std::move(kept);
}

void trim(RunRecord& run, Date cut) {
  run.start = cut;
  run.awake = std::min(run.awake, secondsBetween(cut, run.end));
  run.readyAfter.reset();
}

}  // namespace

std::optional<HistoryLine> HistoryCutoffs::apply(const HistoryLine& line) const {
  const std::optional<Date> cut = cutoff(line.app());
  if (!cut) {
    return line;
  }
  if (line.end() <= *cut) {
    return std::nullopt;
  }
  if (line.start() >= *cut) {
    return line;
  }
  HistoryLine trimmed = line;
  std::visit([&cut](auto& record) { trim(record, *cut); }, trimmed.record);
  return trimmed;
}

void to_json(json& value, const HistoryCutoffs& cutoffs) {
  value = json::object();
  if (cutoffs.all) {
    value["all"] = HistoryCodec::dateText(*cutoffs.all);
  }
  json apps = json::object();
  for (const auto& [app, date] : cutoffs.apps) {
    apps[app] = HistoryCodec::dateText(date);
  }
  value["apps"] = std::move(apps);
}

void from_json(const json& value, HistoryCutoffs& cutoffs) {
  if (!value.is_object()) {
    throw DecodeError("cut-offs are an object");
  }
  cutoffs = HistoryCutoffs{};
  if (const auto all = value.find("all"); all != value.end() && !all->is_null()) {
    cutoffs.all = HistoryCodec::dateFromJSON(*all);
  }
  const auto apps = value.find("apps");
  if (apps == value.end() || !apps->is_object()) {
    throw DecodeError("cut-offs need \"apps\"");
  }
  for (const auto& [app, date] : apps->items()) {
    cutoffs.apps.emplace(app, HistoryCodec::dateFromJSON(date));
  }
}

}  // namespace pierwick
