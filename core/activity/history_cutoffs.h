// How far back the activity history reaches. HistoryRetention is the user's choice of how long
// history stays at all; HistoryCutoffs records requests to clear history, for every project or
// one: everything before a cut-off counts as deleted. Month files are only appended to and other
// processes hold open activity, so a cut-off lives on in "cutoffs.json" and applies to every line
// read or written after it (apply), and to open activity (open_activity.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity/activity_calendar.h"
#include "core/activity/history_records.h"
#include "core/base/json_fwd.h"

namespace pierwick {

enum class HistoryRetention { forever, year, sixMonths };
std::string_view historyRetentionText(HistoryRetention retention);
// Nothing for any text but the three cases' own.
std::optional<HistoryRetention> historyRetentionFromText(std::string_view text);
// The date before which history goes: none for forever, else one year or six months before
// `now` (a day the target month lacks becomes its last day); none when the calendar cannot say.
std::optional<Date> retentionCutoff(HistoryRetention retention, Date now,
                                    const ActivityCalendar& calendar);

struct HistoryCutoffs {
  std::optional<Date> all;           // for every project
  std::map<std::string, Date> apps;  // by the app's lower-case id text

  // The later of `all` and the app's own date, of those present.
  std::optional<Date> cutoff(const AppID& app) const;
  // The line after the cut-off rule: removed when it ended at or before its app's cut-off,
  // trimmed to start there when it began before it, otherwise unchanged (and equal).
  std::optional<HistoryLine> apply(const HistoryLine& line) const;
  bool operator==(const HistoryCutoffs&) const = default;
};

// {"all": date (left out when absent), "apps": {id: date}}; "apps" is required on reading.
void to_json(json& value, const HistoryCutoffs& cutoffs);
void from_json(const json& value, HistoryCutoffs& cutoffs);

}  // namespace pierwick
