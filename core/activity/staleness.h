// Staleness: whether a project has had nothing happen for longer than the user's threshold (not
// opened, not run, no commit), which marks it "Stale" in the library, and whether to offer the
// hint about stale projects. A day here is a fixed 86,400 seconds, not a calendar day.
#pragma once

#include <optional>

#include "core/activity/history_records.h"

namespace pierwick {

struct StalenessInputs {
  Date dateAdded;
  std::optional<Date> lastOpened = std::nullopt;
  std::optional<Date> lastRun = std::nullopt;
  std::optional<Date> liveSessionStart = std::nullopt;
  std::optional<Date> lastCommit = std::nullopt;
  bool archived = false;
  bool missing = false;  // the project's folder
  bool running = false;  // here or in another process
  std::optional<Date> snoozedUntil = std::nullopt;
  bool operator==(const StalenessInputs&) const = default;
};

namespace Staleness {
// The latest of the added, opened, run, live session start and commit dates.
Date lastActivity(const StalenessInputs& inputs);
// Stale when more than `thresholdDays` days passed since the last activity; a threshold below 1
// switches the mark off, and a running, archived, missing or snoozed project is never stale.
bool evaluate(const StalenessInputs& inputs, int thresholdDays, Date now);
// True when there are stale projects and more than at the last dismissal, if any.
bool shouldOfferHint(int staleCount, std::optional<int> dismissedAtCount);
// `now` plus `days` days, a number below 1 counting as 0.
Date snoozeEnd(Date now, int days);
}  // namespace Staleness

}  // namespace pierwick
