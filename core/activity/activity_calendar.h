// ActivityCalendar: the user's calendar (first weekday, week rules, time zone) for everything in
// the activity history that depends on days, weeks and months: month file names, retention dates,
// report days and the dates of CSV exports. Taken once when the engine starts, so a change of the
// system's zone applies from the next start. Arithmetic never wraps into other fields: a month
// added to 31 January gives the last day of February. Safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity/history_records.h"

namespace pierwick {

class ActivityCalendar {
public:
  enum class Unit { day, week, month, year };
  struct Fields {
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
  };

  // The default locale's calendar in the default time zone.
  static ActivityCalendar current();
  // A calendar of `locale` ("de_DE") in the zone `zoneID` ("Europe/Berlin"); throws
  // std::invalid_argument when ICU knows neither.
  ActivityCalendar(std::string_view zoneID, std::string_view locale);

  Date startOfDay(Date date) const;
  // `date` moved by `count` units, or nothing when the calendar cannot compute it.
  std::optional<Date> adding(Date date, Unit unit, int count) const;
  // The week or month containing `date` (day and year are not asked for).
  std::optional<DateInterval> interval(Date date, Unit unit) const;
  // The first instant of `month` (1 to 12) of `year`.
  std::optional<Date> monthStart(int year, int month) const;
  Fields fields(Date date) const;

private:
  struct State;
  explicit ActivityCalendar(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace pierwick
