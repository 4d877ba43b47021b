// ActivityReport: recorded sessions turned into what the activity views show: the runtime of each
// project (or tag) per calendar day of a period with a totals row per group, and a project's
// runtime per week (ActivityStats). Runtime is always awake time inside the period. Pure
// functions of their arguments; days, weeks and months come from the calendar passed in, so a
// day lasts 23 or 25 hours where daylight saving time changes.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/activity/activity_calendar.h"
#include "core/activity/history_records.h"

namespace pierwick {

using ProjectNames = std::map<AppID, std::string>;
using ProjectTags = std::map<AppID, std::vector<std::string>>;

struct ActivityRange {
  enum class Kind { thisWeek, lastWeek, thisMonth, lastMonth, custom };
  Kind kind = Kind::thisWeek;
  DateInterval custom{};  // the interval of a custom range

  // The interval of the range at `now`; a week or month the calendar cannot give becomes 7 days
  // or one day from the start of the reference day.
  DateInterval interval(Date now, const ActivityCalendar& calendar) const;
  // The whole days from the day of `from` through the day of the later of the two.
  static ActivityRange customDays(Date from, Date to, const ActivityCalendar& calendar);
  bool operator==(const ActivityRange&) const = default;
};

enum class ActivityGrouping { project, tag };

// A project (id: the lower-case app id), a tag (its text as id and name) or the untagged group.
// Two keys with one id and different names are different groups.
struct ActivityGroupKey {
  std::string id;
  std::string name;
  static ActivityGroupKey untagged() { return {"", "Untagged"}; }
  auto operator<=>(const ActivityGroupKey&) const = default;
};

struct ActivityDayValue {
  Date day;  // midnight in the calendar's zone
  ActivityGroupKey group;
  double runtime = 0;  // always above 0
  bool operator==(const ActivityDayValue&) const = default;
};

struct ActivityGroupTotal {
  ActivityGroupKey group;
  double runtime = 0;
  double unconfirmed = 0;  // of the counted sessions that ended by the period's end
  std::int64_t sessions = 0;
  std::int64_t crashes = 0;
  bool operator==(const ActivityGroupTotal&) const = default;
};

// Seconds of one day, keyed by the day's start.
using DaySeconds = std::vector<std::pair<Date, double>>;

struct ActivityReport {
  DateInterval range;
  ActivityGrouping grouping = ActivityGrouping::project;
  std::vector<ActivityDayValue> days;      // by day, then group name, then id
  std::vector<ActivityGroupTotal> totals;  // by runtime (largest first), then name, then id
  double totalRuntime = 0;                 // each session counted once, whatever the grouping

  static ActivityReport make(const std::vector<SessionRecord>& sessions,
                             const DateInterval& interval, ActivityGrouping grouping,
                             const ProjectNames& names, const ProjectTags& tags,
                             const ActivityCalendar& calendar);
  // The awake seconds of `intervals` inside `interval`, split at the calendar's midnights.
  static DaySeconds awakeByDay(const std::vector<AwakeInterval>& intervals,
                               const DateInterval& interval, const ActivityCalendar& calendar);
  // The project's current name, or the recorded one with " (removed)" when it is gone.
  static std::string projectName(const SessionRecord& session, const ProjectNames& names);
  static std::vector<ActivityGroupKey> groups(const SessionRecord& session,
                                              ActivityGrouping grouping, const ProjectNames& names,
                                              const ProjectTags& tags);
  bool operator==(const ActivityReport&) const = default;
};

namespace ActivityStats {
// Awake seconds of all sessions' intervals inside `interval`.
double runtime(const std::vector<SessionRecord>& sessions, const DateInterval& interval);
// The calendar week containing `date`, or 7 days from the start of its day.
DateInterval weekInterval(Date date, const ActivityCalendar& calendar);
// One value per week, oldest first, the week containing `now` last; empty below 1 week.
std::vector<double> weeklyRuntimes(const std::vector<SessionRecord>& sessions, int weeks, Date now,
                                   const ActivityCalendar& calendar);
}  // namespace ActivityStats

}  // namespace pierwick
