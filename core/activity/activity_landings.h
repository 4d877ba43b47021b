// ActivityLandings: gathers the history writes that land late. When a failing disk recovers, one
// successful attempt resolves up to 10,000 waiting writes at once, each from the writer's queue;
// gathering them here lets one engine task forget their batches and announce each app once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/base/identifiers.h"

namespace pierwick {

class ActivityLandings {
public:
  struct Taken {
    std::set<std::uint64_t> batches;
    std::set<std::optional<AppID>> apps;  // nothing stands for every app (a clear of all history)
  };

  // Records one landing; true when the caller must start a drain, false when one is scheduled.
  bool land(std::optional<std::uint64_t> batch, const std::vector<std::optional<AppID>>& apps);
  // Everything gathered since the last take; the next landing schedules a new drain.
  Taken take();

private:
  std::mutex mutex_;
  Taken state_;
  bool scheduled_ = false;
};

}  // namespace pierwick
