#include "core/engine/event_hub.h"

#include <utility>

namespace pierwick {

EventHub::EventHub(SnapshotSource snapshot, AppSnapshotSource appSnapshot)
    : snapshot_(std::move(snapshot)), appSnapshot_(std::move(appSnapshot)) {}

Subscription EventHub::subscribe(std::int64_t limit) {
  auto queue = std::make_shared<SubscriberQueue>(limit);
  subscribers_.push_back(queue);
  return Subscription{snapshot_(), SubscriberStream(std::move(queue))};
}

void EventHub::emit(EventPayload payload) {
  const PierwickEvent event{++revision_, std::make_shared<const EventPayload>(std::move(payload))};
  std::erase_if(subscribers_,
                [](const std::shared_ptr<SubscriberQueue>& queue) { return queue->isFinished(); });
  for (const std::shared_ptr<SubscriberQueue>& queue : subscribers_) {
    queue->deliver(event);
  }
}

void EventHub::announce(const AppID& app) {
  std::optional<AppSnapshot> snapshot = appSnapshot_(app);
  if (!snapshot) {
    return;
  }
  publishedActions_.insert_or_assign(app, snapshot->actions);
  emit(events::AppUpdated{std::move(*snapshot)});
}

}  // namespace pierwick
