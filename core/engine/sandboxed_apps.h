// SandboxedApps: the sandbox policy each sandboxed app runs under, with the name its denials are
// shown with. Denial handling reads it off the engine's strand.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/identifiers.h"
#include "core/engine/table_lock.h"
#include "core/sandbox/sandbox_policy.h"

namespace pierwick {

class SandboxedApps {
public:
  struct Entry {
    SandboxPolicy policy;
    std::string name;  // the last configuration name, else the folder's last component
  };

  std::optional<Entry> entry(const AppID& app) const {
    const TableLock lock(mutex_);
    const auto found = entries_.find(app);
    return found == entries_.end() ? std::nullopt : std::optional(found->second);
  }
  void set(const AppID& app, Entry entry) {
    const TableLock lock(mutex_);
    entries_.insert_or_assign(app, std::move(entry));
  }
  void remove(const AppID& app) {
    const TableLock lock(mutex_);
    entries_.erase(app);
  }

private:
  mutable std::mutex mutex_;
  std::map<AppID, Entry> entries_;
};

}  // namespace pierwick
