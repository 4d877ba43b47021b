// EventHub: the engine's numbered event stream. It counts every change the engine makes visible
// (the revision), hands each event to every subscriber's queue, and registers subscribers with
// the snapshot their stream continues.
//
// Engine state: every member runs on the engine's strand, one at a time, and none suspends, so
// numbering, registration and the snapshot taken at subscription are atomic with respect to all
// other engine work. The queues are the only part shared with readers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/actions/action_summary.h"
#include "core/base/identifiers.h"
#include "core/engine/subscriber_queue.h"
#include "core/model/app_snapshot.h"
#include "core/model/engine_snapshot.h"
#include "core/model/pierwick_event.h"

namespace pierwick {

// What a subscriber receives: the state at the moment it subscribed, and every event after it.
struct Subscription {
  EngineSnapshot snapshot;
  SubscriberStream events;
};

class EventHub {
public:
  // The engine's current snapshot, and one app's (none for an app it does not hold).
  using SnapshotSource = std::function<EngineSnapshot()>;
  using AppSnapshotSource = std::function<std::optional<AppSnapshot>(const AppID&)>;

  EventHub(SnapshotSource snapshot, AppSnapshotSource appSnapshot);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // The seq of the last event emitted; 0 before the first.
  std::uint64_t revision() const { return revision_; }
  // Registered queues, finished ones included until the next emit drops them.
  std::size_t subscriberCount() const { return subscribers_.size(); }
  // The actions last published per app, as announce stored them.
  const std::map<AppID, std::vector<ActionSummary>>& publishedActions() const {
    return publishedActions_;
  }

  // Registers a queue (limits below 1 give 1) and gives the current snapshot with its stream.
  Subscription subscribe(std::int64_t limit);
  // Counts one event and delivers it to every open queue, dropping the finished ones first.
  void emit(EventPayload payload);
  // Republishes an app as appUpdated; nothing at all for an app the engine does not hold.
  void announce(const AppID& app);

private:
  SnapshotSource snapshot_;
  AppSnapshotSource appSnapshot_;
  std::uint64_t revision_ = 0;
  std::vector<std::shared_ptr<SubscriberQueue>> subscribers_;  // oldest first
  std::map<AppID, std::vector<ActionSummary>> publishedActions_;
};

}  // namespace pierwick
