// Event numbering and delivery. The threads here are real: a ThreadSanitizer build of this
// program checks the queues' locking (-DPIERWICK_TSAN=ON).
#include "core/engine/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

#include <asio/io_context.hpp>

#include "core/base/task.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

const AppID app = AppID::random();

struct Hub {
  std::optional<AppSnapshot> held;
  EventHub hub{[] { return EngineSnapshot{}; },
               [this](const AppID& id) -> std::optional<AppSnapshot> {
                 return held && held->id == id ? held : std::nullopt;
               }};
};

EventPayload metricsOf(std::uint64_t sample) {
  const MetricsSample one{Date{}, std::nullopt, sample, 1};
  return events::Metrics{MetricsBatch{{}, {AppMetrics{app, {one}}}}};
}

std::vector<std::uint64_t> appMemories(const EventPayload& payload) {
  std::vector<std::uint64_t> memories;
  for (const MetricsSample& sample : std::get<events::Metrics>(payload).batch.apps.at(0).history) {
    memories.push_back(sample.memoryBytes);
  }
  return memories;
}

// The next `count` events, which the test knows are buffered.
std::vector<PierwickEvent> read(SubscriberStream& stream, std::size_t count) {
  return test::runBlocking([&stream, count]() -> asio::awaitable<std::vector<PierwickEvent>> {
    std::vector<PierwickEvent> events;
    while (events.size() < count) {
      std::optional<PierwickEvent> event = co_await stream.next();
      EXPECT_TRUE(event);
      if (!event) {
        break;
      }
      events.push_back(std::move(*event));
    }
    co_return events;
  }());
}

std::vector<std::uint64_t> seqs(const std::vector<PierwickEvent>& events) {
  std::vector<std::uint64_t> numbers;
  for (const PierwickEvent& event : events) {
    numbers.push_back(event.seq);
  }
  return numbers;
}

// A reader parked on an empty queue: the io_context has nothing left to do but wait for it.
struct ParkedReader {
  explicit ParkedReader(SubscriberStream& stream) : task(context.get_executor(), stream.next()) {
    context.poll();
  }
  std::optional<PierwickEvent> result() {
    context.run();
    return test::runBlocking(task.result());
  }

  asio::io_context context;
  Task<std::optional<PierwickEvent>> task;
};

TEST(SubscriberQueue, LimitsBelowOneGiveOne) {
  for (const auto& [asked, limit] :
       {std::pair<std::int64_t, std::int64_t>{0, 1}, {-5, 1}, {1, 1}, {1000, 1000}}) {
    EXPECT_EQ(SubscriberQueue(asked).limit(), limit) << asked;
  }
}

TEST(EventHub, NumbersFromOneAfterTheSnapshot) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(10);
  EXPECT_EQ(subscription.snapshot.revision, 0u);
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(events::AppRemoved{app});
  EXPECT_EQ(seqs(read(subscription.events, 2)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(fixture.hub.revision(), 2u);
}

TEST(EventHub, AFullBufferCollapsesToOneResync) {
  Hub fixture;
  Subscription slow = fixture.hub.subscribe(1);
  Subscription fast = fixture.hub.subscribe(1000);
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(events::TrustChanged{app});

  const std::vector<PierwickEvent> slowEvents = read(slow.events, 1);
  EXPECT_EQ(slowEvents[0].seq, 3u);
  EXPECT_EQ(std::get<events::ResyncRequired>(*slowEvents[0].payload).revision, 3u);
  EXPECT_EQ(seqs(read(fast.events, 3)), (std::vector<std::uint64_t>{1, 2, 3}));

  // After the resync the slow reader goes on with the same numbers as the fast one.
  fixture.hub.emit(events::AppRemoved{app});
  EXPECT_EQ(read(slow.events, 1)[0].seq, 4u);
  EXPECT_EQ(read(fast.events, 1)[0].seq, 4u);
}

TEST(EventHub, MetricsFoldIntoTheNewestBufferedMetricsEvenWhenFull) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(3);
  fixture.hub.emit(metricsOf(1));
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(metricsOf(2));  // folds into seq 1, which moves behind seq 2
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(metricsOf(3));  // full buffer, yet folded

  const std::vector<PierwickEvent> events = read(subscription.events, 3);
  EXPECT_EQ(seqs(events), (std::vector<std::uint64_t>{2, 4, 5}));
  EXPECT_EQ(appMemories(*events[2].payload), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(EventHub, MetricsWithoutABufferedOneCountAgainstTheLimit) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(1);
  fixture.hub.emit(events::TrustChanged{app});
  fixture.hub.emit(metricsOf(1));
  EXPECT_TRUE(
      std::holds_alternative<events::ResyncRequired>(*read(subscription.events, 1)[0].payload));
}

TEST(EventHub, AParkedReaderGetsTheEventItselfUnmerged) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(5);
  ParkedReader reader(subscription.events);
  fixture.hub.emit(metricsOf(7));
  const std::optional<PierwickEvent> event = reader.result();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->seq, 1u);
  EXPECT_EQ(appMemories(*event->payload), (std::vector<std::uint64_t>{7}));
}

TEST(EventHub, ACancelledReaderGetsNoneAndIsDroppedAtTheNextEmit) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(5);
  ParkedReader reader(subscription.events);
  reader.task.cancel();
  EXPECT_EQ(reader.result(), std::nullopt);

  EXPECT_EQ(fixture.hub.subscriberCount(), 1u);
  fixture.hub.emit(events::TrustChanged{app});
  EXPECT_EQ(fixture.hub.subscriberCount(), 0u);
  EXPECT_EQ(test::runBlocking(subscription.events.next()), std::nullopt);
}

TEST(EventHub, DroppingTheStreamEndsTheSubscription) {
  Hub fixture;
  { Subscription dropped = fixture.hub.subscribe(5); }
  fixture.hub.emit(events::TrustChanged{app});
  EXPECT_EQ(fixture.hub.subscriberCount(), 0u);
}

TEST(EventHub, AnnounceRepublishesOnlyHeldApps) {
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(5);
  fixture.hub.announce(app);
  EXPECT_EQ(fixture.hub.revision(), 0u);
  EXPECT_TRUE(fixture.hub.publishedActions().empty());

  fixture.held = AppSnapshot{};
  fixture.held->id = app;
  fixture.held->actions = {ActionSummary{}};
  fixture.hub.announce(app);
  EXPECT_EQ(fixture.hub.publishedActions().at(app).size(), 1u);
  const PierwickEvent event = read(subscription.events, 1)[0];
  EXPECT_EQ(std::get<events::AppUpdated>(*event.payload).snapshot, *fixture.held);
}

// A reader on another thread while the engine emits: whatever it misses, it sees numbers in order
// and ends on the last one.
TEST(EventHub, AReaderOnAnotherThreadSeesIncreasingSeqs) {
  constexpr std::uint64_t count = 20000;
  Hub fixture;
  Subscription subscription = fixture.hub.subscribe(4);
  std::vector<std::uint64_t> seen;
  std::thread reader([&subscription, &seen] {
    test::runBlocking([&subscription, &seen]() -> asio::awaitable<void> {
      while (seen.empty() || seen.back() < count) {
        std::optional<PierwickEvent> event = co_await subscription.events.next();
        if (!event) {
          co_return;
        }
        seen.push_back(event->seq);
      }
    }());
  });
  for (std::uint64_t index = 0; index < count; ++index) {
    fixture.hub.emit(index % 3 == 0 ? metricsOf(index) : EventPayload{events::TrustChanged{app}});
  }
  reader.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), count);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
              std::adjacent_find(seen.begin(), seen.end()) == seen.end());
}

}  // namespace
}  // namespace pierwick
