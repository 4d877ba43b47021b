// ModelCacheWriters: who is writing to the shared model caches. The engine's cache walks skip a
// walk when no writer is busy and the generation still has the value they noted; the setup actors
// report from their own strands.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "core/engine/table_lock.h"

namespace pierwick {

class ModelCacheWriters {
public:
  // A writer is known by its address; a count of zero removes it.
  void setBusy(const void* writer, std::int64_t count) {
    const TableLock lock(mutex_);
    if (count == 0) {
      busy_.erase(writer);
    } else {
      busy_.insert_or_assign(writer, count);
    }
  }
  bool anyBusy() const {
    const TableLock lock(mutex_);
    return !busy_.empty();
  }
  std::int64_t generation() const {
    const TableLock lock(mutex_);
    return generation_;
  }
  void advanceGeneration() {
    const TableLock lock(mutex_);
    ++generation_;
  }

private:
  mutable std::mutex mutex_;
  std::map<const void*, std::int64_t> busy_;  // never holds a zero count
  std::int64_t generation_ = 0;
};

}  // namespace pierwick
