#include "core/activity/activity_landings.h"

#include <utility>

namespace pierwick {

bool ActivityLandings::land(std::optional<std::uint64_t> batch,
                            const std::vector<std::optional<AppID>>& apps) {
  const std::lock_guard guard(mutex_);
  if (batch) {
    state_.batches.insert(*batch);
  }
  state_.apps.insert(apps.begin(), apps.end());
  return !std::exchange(scheduled_, true);
}

ActivityLandings::Taken ActivityLandings::take() {
  const std::lock_guard guard(mutex_);
  scheduled_ = false;
  return std::exchange(state_, Taken{});
}

}  // namespace pierwick
