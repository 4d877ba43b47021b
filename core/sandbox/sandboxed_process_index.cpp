#include "core/sandbox/sandboxed_process_index.h"

#include <unistd.h>

#include "core/platform/process_table.h"

namespace pierwick {

SandboxedProcessIndex::Updates::~Updates() {
  if (const std::shared_ptr<SandboxedProcessIndexState> state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->observers.erase(key_);
  }
}

SandboxedProcessIndex& SandboxedProcessIndex::shared() {
  static SandboxedProcessIndex* const index = [] {
    auto* created = new SandboxedProcessIndex();
    observeSandboxedProcesses(created);
    return created;
  }();
  return *index;
}

SandboxedProcessIndex::SandboxedProcessIndex()
    : state_(std::make_shared<SandboxedProcessIndexState>()) {}

void SandboxedProcessIndex::registerProcess(std::int32_t pid, const AppID& app) {
  std::lock_guard lock(state_->mutex);
  const auto [entry, inserted] = state_->apps.insert_or_assign(pid, app);
  if (!inserted) {
    return;
  }
  const std::int64_t count = ++state_->counts[app];
  for (const auto& [key, observer] : state_->observers) {
    observer.send(Update{app, count});
  }
}

void SandboxedProcessIndex::unregisterProcess(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->apps.find(pid);
  if (found == state_->apps.end()) {
    return;
  }
  const AppID app = found->second;
  state_->apps.erase(found);
  const auto counted = state_->counts.find(app);
  std::int64_t count = (counted == state_->counts.end() ? 1 : counted->second) - 1;
  if (count <= 0) {
    count = 0;
    if (counted != state_->counts.end()) {
      state_->counts.erase(counted);
    }
  } else {
    counted->second = count;
  }
  for (const auto& [key, observer] : state_->observers) {
    observer.send(Update{app, count});
  }
}

std::unique_ptr<SandboxedProcessIndex::Updates> SandboxedProcessIndex::updates() {
  EventStream<Update> stream;
  std::lock_guard lock(state_->mutex);
  const std::uint64_t key = state_->nextKey++;
  state_->observers.emplace(key, stream);
  return std::unique_ptr<Updates>(new Updates(state_, key, stream));
}

std::optional<AppID> SandboxedProcessIndex::appFor(std::int32_t pid) const {
  std::map<std::int32_t, AppID> apps;
  {
    std::lock_guard lock(state_->mutex);
    apps = state_->apps;
  }
  const auto registered = [&apps](std::int32_t candidate) -> std::optional<AppID> {
    if (candidate <= 0) {
      return std::nullopt;
    }
    const auto found = apps.find(candidate);
    return found == apps.end() ? std::nullopt : std::optional<AppID>(found->second);
  };
  if (std::optional<AppID> app = registered(pid)) {
    return app;
  }
  if (std::optional<AppID> app = registered(::getsid(pid))) {
    return app;
  }
  std::int32_t current = pid;
  for (int step = 0; step < 16; ++step) {
    const std::optional<ProcInfo> info = ProcInfo::lookup(current);
    if (!info || info->ppid <= 1) {
      return std::nullopt;
    }
    if (std::optional<AppID> app = registered(info->ppid)) {
      return app;
    }
    if (std::optional<AppID> app = registered(::getsid(info->ppid))) {
      return app;
    }
    current = info->ppid;
  }
  return std::nullopt;
}

std::int64_t SandboxedProcessIndex::count(const AppID& app) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->counts.find(app);
  return found == state_->counts.end() ? 0 : found->second;
}

}  // namespace pierwick
