// TableLock: the lock of the engine's small shared tables (SandboxGate, SandboxedApps,
// ModelCacheWriters), which code off the engine's strand reads and changes. Each is held for one
// read or one change, inside one synchronous call, so never across a co_await; and never two at
// once, which debug builds assert, so that no order between them can ever deadlock.
#pragma once

#include <cassert>
#include <mutex>

namespace pierwick {

class TableLock {
public:
  explicit TableLock(std::mutex& mutex) : lock_(mutex) {
    assert(heldOnThisThread() == 0 && "two engine tables locked at once");
    ++heldOnThisThread();
  }
  ~TableLock() { --heldOnThisThread(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

private:
  static int& heldOnThisThread() {
    thread_local int held = 0;
    return held;
  }

  std::lock_guard<std::mutex> lock_;
};

}  // namespace pierwick
