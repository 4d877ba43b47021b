#include "core/activity/staleness.h"

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"

namespace pierwick {
namespace {

const Date now = test::utc("2024-05-01T12:00:00Z");
Date daysAgo(double days) { return addingSeconds(now, -days * 86400); }

TEST(Staleness, JudgesTheLatestActivityAgainstTheThreshold) {
  struct Case {
    const char* what;
    StalenessInputs inputs;
    int threshold;
    bool stale;
  };
  const Date old = daysAgo(400);
  const Case cases[] = {
      {"exactly the threshold", {.dateAdded = daysAgo(90)}, 90, false},
      {"a second more", {.dateAdded = addingSeconds(daysAgo(90), -1)}, 90, true},
      {"threshold 0", {.dateAdded = old}, 0, false},
      {"negative threshold", {.dateAdded = old}, -3, false},
      {"recent commit", {.dateAdded = old, .lastCommit = daysAgo(1)}, 90, false},
      {"recent run", {.dateAdded = old, .lastRun = daysAgo(1)}, 90, false},
      {"recent open", {.dateAdded = old, .lastOpened = daysAgo(1)}, 90, false},
      {"live session", {.dateAdded = old, .liveSessionStart = daysAgo(1)}, 90, false},
      {"running", {.dateAdded = old, .running = true}, 90, false},
      {"archived", {.dateAdded = old, .archived = true}, 90, false},
      {"folder missing", {.dateAdded = old, .missing = true}, 90, false},
      {"snoozed until now", {.dateAdded = old, .snoozedUntil = now}, 90, true},
      {"snoozed a second more",
       {.dateAdded = old, .snoozedUntil = addingSeconds(now, 1)},
       90,
       false},
      {"activity in the future", {.dateAdded = addingSeconds(now, 86400)}, 1, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    EXPECT_EQ(Staleness::evaluate(item.inputs, item.threshold, now), item.stale);
  }
  EXPECT_EQ(Staleness::lastActivity({.dateAdded = old,
                                     .lastOpened = daysAgo(5),
                                     .lastRun = daysAgo(9),
                                     .lastCommit = daysAgo(7)}),
            daysAgo(5));
}

TEST(Staleness, OffersTheHintWhenMoreProjectsWentStale) {
  EXPECT_FALSE(Staleness::shouldOfferHint(0, std::nullopt));
  EXPECT_TRUE(Staleness::shouldOfferHint(1, std::nullopt));
  EXPECT_FALSE(Staleness::shouldOfferHint(3, 3));
  EXPECT_FALSE(Staleness::shouldOfferHint(2, 3));
  EXPECT_TRUE(Staleness::shouldOfferHint(4, 3));
}

TEST(Staleness, SnoozesWholeDaysFromNow) {
  EXPECT_EQ(Staleness::snoozeEnd(now, 0), now);
  EXPECT_EQ(Staleness::snoozeEnd(now, -2), now);
  EXPECT_EQ(Staleness::snoozeEnd(now, 2), addingSeconds(now, 172800));
}

}  // namespace
}  // namespace pierwick
