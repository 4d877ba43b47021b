// SandboxedProcessObserver: hears of every sandboxed process the launcher starts and of its
// reaping. The sandbox layer supplies it (the sandboxed process index), so that launching needs
// nothing of the layers above it. One observer serves the whole process.
#pragma once

#include <cstdint>

#include "core/base/identifiers.h"

namespace pierwick {

class SandboxedProcessObserver {
public:
  virtual ~SandboxedProcessObserver() = default;
  // Called on the launching thread right after the spawn.
  virtual void sandboxedProcessStarted(std::int32_t pid, const AppID& app) = 0;
  // Called once the process has been reaped, from the thread that reaped it.
  virtual void sandboxedProcessReaped(std::int32_t pid) = 0;
};

// Installs the observer of later launches; null removes it. The observer must outlive every
// process started while it is installed.
void observeSandboxedProcesses(SandboxedProcessObserver* observer);
SandboxedProcessObserver* sandboxedProcessObserver();

}  // namespace pierwick
