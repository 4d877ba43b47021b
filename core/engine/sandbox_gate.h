// SandboxGate: why each app's sandbox cannot be set up, as the last rebuild of its sandbox
// profile found. Starts refuse with the stored error, and service runners consult it off
// the engine's strand. Only a successful rebuild, or the app's removal, clears a refusal.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "core/base/identifiers.h"
#include "core/base/pierwick_error.h"
#include "core/engine/table_lock.h"

namespace pierwick {

class SandboxGate {
public:
  std::optional<PierwickError> refusal(const AppID& app) const {
    const TableLock lock(mutex_);
    const auto found = refusals_.find(app);
    return found == refusals_.end() ? std::nullopt : std::optional(found->second);
  }
  void refuse(const AppID& app, PierwickError error) {
    const TableLock lock(mutex_);
    refusals_.insert_or_assign(app, std::move(error));
  }
  void clear(const AppID& app) {
    const TableLock lock(mutex_);
    refusals_.erase(app);
  }

private:
  mutable std::mutex mutex_;
  std::map<AppID, PierwickError> refusals_;
};

}  // namespace pierwick
