#include "core/activity/staleness.h"

#include <algorithm>

namespace pierwick::Staleness {

namespace {
constexpr double secondsPerDay = 86'400;
}  // namespace

Date lastActivity(const StalenessInputs& inputs) {
  Date latest = inputs.dateAdded;
  for (const std::optional<Date>& date :
       {inputs.lastOpened, inputs.lastRun, inputs.liveSessionStart, inputs.lastCommit}) {
    if (date && *date >= latest) {
      latest = *date;
    }
  }
  return latest;
}

bool evaluate(const StalenessInputs& inputs, int thresholdDays, Date now) {
  if (thresholdDays < 1 || inputs.running || inputs.archived || inputs.missing) {
    return false;
  }
  if (inputs.snoozedUntil && *inputs.snoozedUntil > now) {
    return false;
  }
  return secondsBetween(lastActivity(inputs), now) > thresholdDays * secondsPerDay;
}

bool shouldOfferHint(int staleCount, std::optional<int> dismissedAtCount) {
  if (staleCount < 1) {
    return false;
  }
  return !dismissedAtCount || *dismissedAtCount < staleCount;
}

Date snoozeEnd(Date now, int days) { return addingSeconds(now, std::max(days, 0) * secondsPerDay); }

}  // namespace pierwick::Staleness
