// The cost of one engine emit to 1 and 10 subscribers whose readers are behind (the event is
// buffered), beside its anchor: per subscriber one mutex taken and released and one push onto a
// deque, the least any locked queue does. And the fold of a metrics event into 200 service
// histories of 60 samples, alone and as a queue does it.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/engine/event_hub.h"

namespace pierwick {
namespace {

const AppID app = AppID::random();

EngineSnapshot noSnapshot() { return {}; }
std::optional<AppSnapshot> noApp(const AppID&) { return std::nullopt; }

void floorMutexAndPush(benchmark::State& state) {
  struct Queue {
    std::mutex mutex;
    std::deque<PierwickEvent> buffer;
  };
  std::vector<Queue> queues(static_cast<std::size_t>(state.range(0)));
  const PierwickEvent event{1, std::make_shared<const EventPayload>(events::TrustChanged{app})};
  for (auto _ : state) {
    for (Queue& queue : queues) {
      const std::lock_guard lock(queue.mutex);
      queue.buffer.push_back(event);
      if (queue.buffer.size() == 1000) {
        queue.buffer.clear();
      }
    }
  }
}
BENCHMARK(floorMutexAndPush)->Arg(1)->Arg(10);

// Nobody reads: each queue buffers up to its limit of 1000, then collapses to one resync.
void emitReaderBehind(benchmark::State& state) {
  EventHub hub(noSnapshot, noApp);
  std::vector<Subscription> subscriptions;
  for (std::int64_t index = 0; index < state.range(0); ++index) {
    subscriptions.push_back(hub.subscribe(1000));
  }
  for (auto _ : state) {
    hub.emit(events::TrustChanged{app});
  }
}
BENCHMARK(emitReaderBehind)->Arg(1)->Arg(10);

constexpr int histories = 200;

MetricsBatch batchOf(int samplesEach) {
  MetricsBatch batch;
  for (int index = 0; index < histories; ++index) {
    ServiceMetrics service{ServiceID{app, "service-" + std::to_string(index)}, RunID{}, {}, {}};
    service.history.assign(static_cast<std::size_t>(samplesEach),
                           MetricsSample{Date{}, 1.5, 1 << 20, 2});
    batch.services.push_back(std::move(service));
  }
  return batch;
}

void foldInto200Histories(benchmark::State& state) {
  MetricsBatch current = batchOf(60);
  const MetricsBatch incoming = batchOf(1);
  for (auto _ : state) {
    appendSamples(incoming.services, incoming.apps, 60, current.services, current.apps);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(foldInto200Histories)->Unit(benchmark::kMicrosecond);

// As a queue folds: the buffered event's batch is shared, so the fold copies it first.
void queueFoldInto200Histories(benchmark::State& state) {
  EventHub hub(noSnapshot, noApp);
  Subscription subscription = hub.subscribe(1000);
  hub.emit(events::Metrics{batchOf(60)});
  const events::Metrics incoming{batchOf(1)};
  for (auto _ : state) {
    hub.emit(incoming);
  }
}
BENCHMARK(queueFoldInto200Histories)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pierwick
