#include "core/activity/activity_report.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace pierwick {
namespace {

using namespace std::chrono_literals;

constexpr auto oneDay = 24h;
constexpr auto oneWeek = 7 * 24h;

DateInterval fallbackFrom(Date reference, std::chrono::hours length,
                          const ActivityCalendar& calendar) {
  const Date start = calendar.startOfDay(reference);
  return {start, start + length};
}

DateInterval intervalOr(Date reference, ActivityCalendar::Unit unit, std::chrono::hours fallback,
                        const ActivityCalendar& calendar) {
  return calendar.interval(reference, unit).value_or(fallbackFrom(reference, fallback, calendar));
}

// Texts compare by code points of their canonical (NFC) form: UTF-8 bytes sort that way.
std::string canonical(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    return text;
  }
  const icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) {
    return text;
  }
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

struct SortKey {
  std::string name;
  std::string id;
  auto operator<=>(const SortKey&) const = default;
};

SortKey sortKeyOf(const ActivityGroupKey& group) {
  return {canonical(group.name), canonical(group.id)};
}

bool counts(const SessionRecord& session, const DateInterval& interval) {
  return session.start < interval.end &&
         (session.end > interval.start || session.start >= interval.start);
}

}  // namespace

DateInterval ActivityRange::interval(Date now, const ActivityCalendar& calendar) const {
  using Unit = ActivityCalendar::Unit;
  switch (kind) {
    case Kind::thisWeek:
      return intervalOr(now, Unit::week, oneWeek, calendar);
    case Kind::lastWeek:
      return intervalOr(calendar.adding(now, Unit::week, -1).value_or(now - oneWeek), Unit::week,
                        oneWeek, calendar);
    case Kind::thisMonth:
      return intervalOr(now, Unit::month, oneDay, calendar);
    case Kind::lastMonth:
      return intervalOr(calendar.adding(now, Unit::month, -1).value_or(now), Unit::month, oneDay,
                        calendar);
    case Kind::custom:
      return custom;
  }
  return custom;
}

ActivityRange ActivityRange::customDays(Date from, Date to, const ActivityCalendar& calendar) {
  const Date start = calendar.startOfDay(from);
  const Date lastDay = calendar.startOfDay(std::max(from, to));
  const Date end =
      calendar.adding(lastDay, ActivityCalendar::Unit::day, 1).value_or(lastDay + oneDay);
  return ActivityRange{Kind::custom, {start, end}};
}

DaySeconds ActivityReport::awakeByDay(const std::vector<AwakeInterval>& intervals,
                                      const DateInterval& interval,
                                      const ActivityCalendar& calendar) {
  DaySeconds days;
  for (const AwakeInterval& awake : intervals) {
    const std::optional<AwakeInterval> inside = awake.clipped(interval);
    if (!inside) {
      continue;
    }
    Date cursor = inside->start;
    while (cursor < inside->end) {
      const Date day = calendar.startOfDay(cursor);
      const Date midnight =
          calendar.adding(day, ActivityCalendar::Unit::day, 1).value_or(inside->end);
      const Date pieceEnd = std::min(inside->end, midnight);
      const double seconds = secondsBetween(cursor, pieceEnd);
      if (!days.empty() && days.back().first == day) {
        days.back().second += seconds;
      } else {
        days.emplace_back(day, seconds);
      }
      // A midnight the calendar placed at or before the cursor would never move it on.
      cursor = pieceEnd > cursor ? pieceEnd : inside->end;
    }
  }
  return days;
}

std::string ActivityReport::projectName(const SessionRecord& session, const ProjectNames& names) {
  if (const auto found = names.find(session.app); found != names.end()) {
    return found->second;
  }
  return session.name + " (removed)";
}

std::vector<ActivityGroupKey> ActivityReport::groups(const SessionRecord& session,
                                                     ActivityGrouping grouping,
                                                     const ProjectNames& names,
                                                     const ProjectTags& tags) {
  switch (grouping) {
    case ActivityGrouping::project:
      return {ActivityGroupKey{session.app.description(), projectName(session, names)}};
    case ActivityGrouping::tag: {
      const auto found = tags.find(session.app);
      if (found == tags.end() || found->second.empty()) {
        return {ActivityGroupKey::untagged()};
      }
      std::vector<ActivityGroupKey> keys;
      for (const std::string& tag : found->second) {
        keys.push_back({tag, tag});
      }
      return keys;
    }
  }
  return {};
}

ActivityReport ActivityReport::make(const std::vector<SessionRecord>& sessions,
                                    const DateInterval& interval, ActivityGrouping grouping,
                                    const ProjectNames& names, const ProjectTags& tags,
                                    const ActivityCalendar& calendar) {
  ActivityReport report{interval, grouping, {}, {}, 0};
  std::map<std::pair<Date, ActivityGroupKey>, double> byDay;
  std::map<ActivityGroupKey, ActivityGroupTotal> totals;
  for (const SessionRecord& session : sessions) {
    if (!counts(session, interval)) {
      continue;
    }
    const DaySeconds pieces = awakeByDay(session.intervals, interval, calendar);
    double runtime = 0;
    for (const auto& [day, seconds] : pieces) {
      runtime += seconds;
    }
    const double unconfirmed = session.end <= interval.end ? session.unconfirmed : 0;
    report.totalRuntime += runtime;
    for (const ActivityGroupKey& key : groups(session, grouping, names, tags)) {
      for (const auto& [day, seconds] : pieces) {
        byDay[{day, key}] += seconds;
      }
      ActivityGroupTotal& total = totals.try_emplace(key, ActivityGroupTotal{key}).first->second;
      total.runtime += runtime;
      total.unconfirmed += unconfirmed;
      total.sessions += 1;
      total.crashes += session.crashes;
    }
  }

  std::map<ActivityGroupKey, SortKey> sortKeys;
  for (const auto& [key, total] : totals) {
    sortKeys.emplace(key, sortKeyOf(key));
  }
  for (const auto& [dayAndGroup, seconds] : byDay) {
    if (seconds > 0) {
      report.days.push_back({dayAndGroup.first, dayAndGroup.second, seconds});
    }
  }
  std::stable_sort(report.days.begin(), report.days.end(),
                   [&sortKeys](const ActivityDayValue& left, const ActivityDayValue& right) {
                     return std::tie(left.day, sortKeys.at(left.group)) <
                            std::tie(right.day, sortKeys.at(right.group));
                   });
  for (auto& [key, total] : totals) {
    report.totals.push_back(std::move(total));
  }
  std::stable_sort(report.totals.begin(), report.totals.end(),
                   [&sortKeys](const ActivityGroupTotal& left, const ActivityGroupTotal& right) {
                     if (left.runtime != right.runtime) {
                       return left.runtime > right.runtime;
                     }
                     return sortKeys.at(left.group) < sortKeys.at(right.group);
                   });
  return report;
}

namespace ActivityStats {

double runtime(const std::vector<SessionRecord>& sessions, const DateInterval& interval) {
  double total = 0;
  for (const SessionRecord& session : sessions) {
    for (const AwakeInterval& awake : session.intervals) {
      if (const auto inside = awake.clipped(interval)) {
        total += secondsBetween(inside->start, inside->end);
      }
    }
  }
  return total;
}

DateInterval weekInterval(Date date, const ActivityCalendar& calendar) {
  return intervalOr(date, ActivityCalendar::Unit::week, oneWeek, calendar);
}

std::vector<double> weeklyRuntimes(const std::vector<SessionRecord>& sessions, int weeks, Date now,
                                   const ActivityCalendar& calendar) {
  if (weeks < 1) {
    return {};
  }
  const DateInterval current = weekInterval(now, calendar);
  std::vector<double> values;
  for (int offset = 1 - weeks; offset <= 0; ++offset) {
    const Date inWeek = calendar.adding(current.start, ActivityCalendar::Unit::week, offset)
                            .value_or(current.start);
    values.push_back(runtime(sessions, weekInterval(inWeek, calendar)));
  }
  return values;
}

}  // namespace ActivityStats
}  // namespace pierwick
