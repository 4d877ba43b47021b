// SandboxedProcessIndex: the process-wide register of the sandboxed processes Pierwick started,
// by app. The launcher registers each sandboxed process when it starts and removes it once it
// has been reaped; the denial monitor asks which app a pid belongs to (its session or one of its
// ancestors may be the registered one), and the engine follows the per-app counts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/base/event_stream.h"
#include "core/base/identifiers.h"
#include "core/process/sandboxed_process_observer.h"

namespace pierwick {

class SandboxedProcessIndex final : public SandboxedProcessObserver {
public:
  using Update = std::pair<AppID, std::int64_t>;  // an app and its new count of processes

  // One subscriber's stream of count changes, from its subscription on (no initial snapshot).
  // Dropping it unsubscribes: nothing is kept for a subscriber that stopped listening.
  class Updates {
  public:
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;
    ~Updates();

    // The next change; never ends while the index lives, which is for the whole process.
    asio::awaitable<std::optional<Update>> next() { return stream_.next(); }

  private:
    friend class SandboxedProcessIndex;
    Updates(std::weak_ptr<struct SandboxedProcessIndexState> state, std::uint64_t key,
            EventStream<Update> stream)
        : state_(std::move(state)), key_(key), stream_(std::move(stream)) {}

    std::weak_ptr<SandboxedProcessIndexState> state_;
    std::uint64_t key_;
    EventStream<Update> stream_;
  };

  // The one index of this process, created on first use and never released. It observes the
  // launcher from then on, so the engine asks for it before it starts any sandboxed process.
  static SandboxedProcessIndex& shared();

  SandboxedProcessIndex();

  // Counts `pid` for `app`. A pid registered before, for any app, moves to `app` without
  // changing any count or telling anyone.
  void registerProcess(std::int32_t pid, const AppID& app);
  // Forgets `pid` and tells the subscribers its app's new count; an unknown pid changes nothing.
  void unregisterProcess(std::int32_t pid);
  std::unique_ptr<Updates> updates();
  // The app of `pid`: registered itself, through its session (sandboxed processes lead their
  // session), or through one of its 16 nearest ancestors or their sessions.
  std::optional<AppID> appFor(std::int32_t pid) const;

  void sandboxedProcessStarted(std::int32_t pid, const AppID& app) override {
    registerProcess(pid, app);
  }
  void sandboxedProcessReaped(std::int32_t pid) override { unregisterProcess(pid); }
  // The number of registered processes of `app`.
  std::int64_t count(const AppID& app) const;

private:
  std::shared_ptr<SandboxedProcessIndexState> state_;
};

struct SandboxedProcessIndexState {
  mutable std::mutex mutex;
  std::map<std::int32_t, AppID> apps;
  std::map<AppID, std::int64_t> counts;  // only apps with at least one process
  std::map<std::uint64_t, EventStream<SandboxedProcessIndex::Update>> observers;
  std::uint64_t nextKey = 0;
};

}  // namespace pierwick
