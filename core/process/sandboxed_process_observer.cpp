#include "core/process/sandboxed_process_observer.h"

#include <atomic>

namespace pierwick {
namespace {

std::atomic<SandboxedProcessObserver*> installedObserver{nullptr};

}  // namespace

void observeSandboxedProcesses(SandboxedProcessObserver* observer) {
  installedObserver.store(observer, std::memory_order_release);
}

SandboxedProcessObserver* sandboxedProcessObserver() {
  return installedObserver.load(std::memory_order_acquire);
}

}  // namespace pierwick
