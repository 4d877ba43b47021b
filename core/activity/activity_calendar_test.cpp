#include "core/activity/activity_calendar.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

using test::utc;

// The engine takes the user's calendar from the process's zone (TZ) when it starts.
TEST(ActivityCalendar, TheCurrentCalendarFollowsTheProcesssZone) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
  const ActivityCalendar calendar = ActivityCalendar::current();
  EXPECT_EQ(calendar.startOfDay(utc("2024-07-01T12:00:00Z")), utc("2024-06-30T22:00:00Z"));
  EXPECT_EQ(calendar.startOfDay(utc("2024-01-01T12:00:00Z")), utc("2023-12-31T23:00:00Z"));
  const ActivityCalendar::Fields fields = calendar.fields(utc("2024-02-29T23:30:00Z"));
  EXPECT_EQ(fields.month, 3);
  EXPECT_EQ(fields.hour, 0);
  EXPECT_EQ(calendar.monthStart(2024, 3), utc("2024-02-29T23:00:00Z"));
  EXPECT_EQ(calendar.adding(utc("2024-01-31T11:00:00Z"), ActivityCalendar::Unit::month, 1),
            utc("2024-02-29T11:00:00Z"));
}

TEST(ActivityCalendar, RefusesAnUnknownZone) {
  EXPECT_THROW(ActivityCalendar("Mars/Olympus", "en_US"), std::invalid_argument);
}

}  // namespace
}  // namespace pierwick
