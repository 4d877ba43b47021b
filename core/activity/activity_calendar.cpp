#include "core/activity/activity_calendar.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace pierwick {
namespace {

using namespace std::chrono;

UDate udateOf(Date date) { return duration<double, std::milli>(date.time_since_epoch()).count(); }

Date dateOf(UDate value) {
  return Date{duration_cast<Date::duration>(duration<double, std::milli>(value))};
}

UCalendarDateFields fieldOf(ActivityCalendar::Unit unit) {
  switch (unit) {
    case ActivityCalendar::Unit::day:
      return UCAL_DATE;
    case ActivityCalendar::Unit::week:
      return UCAL_WEEK_OF_YEAR;
    case ActivityCalendar::Unit::month:
      return UCAL_MONTH;
    case ActivityCalendar::Unit::year:
      return UCAL_YEAR;
  }
  return UCAL_DATE;
}

}  // namespace

// icu::Calendar keeps its fields in the object: every operation sets the time first, under the
// mutex, so that threads never see each other's half-made computations.
struct ActivityCalendar::State {
  std::mutex mutex;
  std::unique_ptr<icu::Calendar> calendar;

  // Midnight of the calendar's current day; the calendar is left there.
  void moveToStartOfDay(UErrorCode& status) {
    const int32_t year = calendar->get(UCAL_EXTENDED_YEAR, status);
    const int32_t month = calendar->get(UCAL_MONTH, status);
    const int32_t day = calendar->get(UCAL_DATE, status);
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, month);
    calendar->set(UCAL_DATE, day);
  }
};

ActivityCalendar::ActivityCalendar(std::shared_ptr<State> state) : state_(std::move(state)) {}

ActivityCalendar ActivityCalendar::current() {
  UErrorCode status = U_ZERO_ERROR;
  auto state = std::make_shared<State>();
  state->calendar.reset(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !state->calendar) {
    throw std::invalid_argument("no calendar for the default locale");
  }
  return ActivityCalendar(std::move(state));
}

ActivityCalendar::ActivityCalendar(std::string_view zoneID, std::string_view locale) {
  const icu::UnicodeString zoneName = icu::UnicodeString::fromUTF8(
      icu::StringPiece(zoneID.data(), static_cast<int32_t>(zoneID.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(zoneName));
  if (*zone == icu::TimeZone::getUnknown()) {
    throw std::invalid_argument("unknown time zone " + std::string(zoneID));
  }
  UErrorCode status = U_ZERO_ERROR;
  state_ = std::make_shared<State>();
  state_->calendar.reset(icu::Calendar::createInstance(
      zone.release(), icu::Locale(std::string(locale).c_str()), status));
  if (U_FAILURE(status) || !state_->calendar) {
    throw std::invalid_argument("no calendar for " + std::string(locale));
  }
}

Date ActivityCalendar::startOfDay(Date date) const {
  const std::lock_guard guard(state_->mutex);
  UErrorCode status = U_ZERO_ERROR;
  state_->calendar->setTime(udateOf(date), status);
  state_->moveToStartOfDay(status);
  const UDate start = state_->calendar->getTime(status);
  return U_SUCCESS(status) ? dateOf(start) : date;
}

std::optional<Date> ActivityCalendar::adding(Date date, Unit unit, int count) const {
  const std::lock_guard guard(state_->mutex);
  UErrorCode status = U_ZERO_ERROR;
  state_->calendar->setTime(udateOf(date), status);
  state_->calendar->add(fieldOf(unit), count, status);
  const UDate moved = state_->calendar->getTime(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return dateOf(moved);
}

std::optional<DateInterval> ActivityCalendar::interval(Date date, Unit unit) const {
  const std::lock_guard guard(state_->mutex);
  icu::Calendar& calendar = *state_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(udateOf(date), status);
  if (unit == Unit::week) {
    const int32_t weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    const int32_t daysIntoWeek = (weekday - calendar.getFirstDayOfWeek(status) + 7) % 7;
    state_->moveToStartOfDay(status);
    calendar.add(UCAL_DATE, -daysIntoWeek, status);
  } else {
    calendar.set(UCAL_DATE, 1);
    state_->moveToStartOfDay(status);
  }
  const UDate start = calendar.getTime(status);
  calendar.add(unit == Unit::week ? UCAL_DATE : UCAL_MONTH, unit == Unit::week ? 7 : 1, status);
  const UDate end = calendar.getTime(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return DateInterval{dateOf(start), dateOf(end)};
}

std::optional<Date> ActivityCalendar::monthStart(int year, int month) const {
  const std::lock_guard guard(state_->mutex);
  icu::Calendar& calendar = *state_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, year);
  calendar.set(UCAL_MONTH, month - 1);
  calendar.set(UCAL_DATE, 1);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return dateOf(start);
}

ActivityCalendar::Fields ActivityCalendar::fields(Date date) const {
  const std::lock_guard guard(state_->mutex);
  icu::Calendar& calendar = *state_->calendar;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(udateOf(date), status);
  return Fields{calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
                calendar.get(UCAL_DATE, status), calendar.get(UCAL_HOUR_OF_DAY, status),
                calendar.get(UCAL_MINUTE, status)};
}

}  // namespace pierwick
