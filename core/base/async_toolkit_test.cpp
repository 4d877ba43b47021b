// Tests of the actor toolkit under real threads: each runs its subject on a multi-threaded pool
// and repeats the racy cases, so that ordering and cancellation faults show up.
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/base/actor.h"
#include "core/base/blocking_pool.h"
#include "core/base/event_stream.h"
#include "core/base/manual_clock.h"
#include "core/base/one_shot.h"
#include "core/base/system_clock.h"
#include "core/base/task.h"
#include "core/testing/run_blocking.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::until;
using ::testing::ElementsAre;

bool isCancellation(const asio::system_error& error) {
  return error.code() == asio::error::operation_aborted;
}

TEST(Task, CancellingEndsItsSleepAtOnce) {
  for (int round = 0; round < 20; ++round) {
    runBlocking(
        []() -> asio::awaitable<void> {
          SystemClock clock;
          const Task<void> sleeper(co_await asio::this_coro::executor,
                                   clock.sleepFor(Duration::seconds(3600)));
          sleeper.cancel();
          try {
            co_await sleeper.result();
            ADD_FAILURE() << "the sleep ran to its end";
          } catch (const asio::system_error& error) {
            EXPECT_TRUE(isCancellation(error));
          }
        }(),
        4);
  }
}

TEST(Task, ResultIsAwaitedManyTimesAndFailuresReachEveryWaiter) {
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        const Task<std::string> answer(
            executor, []() -> asio::awaitable<std::string> { co_return "forty-two"; }());
        EXPECT_EQ(co_await answer.result(), "forty-two");
        EXPECT_EQ(co_await answer.result(), "forty-two");
        answer.cancel();  // after the end: nothing happens
        EXPECT_TRUE(answer.isFinished());

        const Task<int> failing(executor, []() -> asio::awaitable<int> {
          throw std::runtime_error("broken");
          co_return 0;
        }());
        for (int waiter = 0; waiter < 2; ++waiter) {
          EXPECT_THROW(co_await failing.result(), std::runtime_error);
        }
      }(),
      4);
}

TEST(OneShot, WakesEveryWaiterAndLetsACancelledWaiterGo) {
  runBlocking(
      []() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        const auto executor = co_await asio::this_coro::executor;
        const OneShot<int> answer;
        std::vector<Task<int>> waiters;
        for (int index = 0; index < 8; ++index) {
          waiters.emplace_back(executor, answer.wait());
        }
        // A waiter that loses a race with a timer is unparked, not left behind.
        asio::steady_timer shortWait(executor, std::chrono::milliseconds(1));
        const auto raced = co_await (shortWait.async_wait(asio::use_awaitable) || answer.wait());
        EXPECT_EQ(raced.index(), 0u);

        EXPECT_TRUE(answer.resolve(7));
        EXPECT_FALSE(answer.resolve(8));
        for (const Task<int>& waiter : waiters) {
          EXPECT_EQ(co_await waiter.result(), 7);
        }
        EXPECT_EQ(co_await answer.wait(), 7);
      }(),
      4);
}

TEST(EventStream, ABarrierPassesOnlyAfterEveryEarlierEventWasHandled) {
  static constexpr int eventCount = 10'000;
  for (int round = 0; round < 5; ++round) {
    runBlocking(
        []() -> asio::awaitable<void> {
          const auto executor = co_await asio::this_coro::executor;
          const EventStream<int> stream;
          std::atomic<int> handled = 0;
          std::atomic<bool> outOfOrder = false;
          // Named, not temporaries: a coroutine lambda's captures live in its closure object.
          const auto consume = [&]() -> asio::awaitable<void> {
            int expected = 0;
            while (const std::optional<int> event = co_await stream.next()) {
              outOfOrder = outOfOrder || *event != expected++;
              if (*event % 1000 == 0) {  // a slow consumer, now and then
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
              }
              handled.fetch_add(1);
            }
          };
          const auto produce = [&]() -> asio::awaitable<int> {
            for (int event = 0; event < eventCount; ++event) {
              stream.send(event);
            }
            co_await stream.barrier();
            co_return handled.load();
          };
          const Task<void> consumer(executor, consume());
          const Task<int> producer(executor, produce());
          EXPECT_EQ(co_await producer.result(), eventCount);
          stream.finish();
          co_await consumer.result();
          EXPECT_FALSE(outOfOrder);
        }(),
        4);
  }
}

TEST(EventStream, FinishingDeliversWhatIsQueuedThenEnds) {
  runBlocking([]() -> asio::awaitable<void> {
    const EventStream<std::string> stream;
    stream.send("a");
    stream.send("b");
    stream.finish();
    EXPECT_EQ(co_await stream.next(), "a");
    EXPECT_EQ(co_await stream.next(), "b");
    EXPECT_EQ(co_await stream.next(), std::nullopt);
    co_await stream.barrier();  // a finished stream has nothing left to wait for
  }());
}

// Folds an event into the waiting one that begins with the same letter: "a1" and "a2" make "a12".
bool sameLetter(std::string& waiting, std::string& next) {
  if (waiting.front() != next.front()) {
    return false;
  }
  waiting += next.substr(1);
  return true;
}

TEST(EventStream, MergesOnlyIntoTheNewestEventStillWaiting) {
  runBlocking([]() -> asio::awaitable<void> {
    const EventStream<std::string> stream(sameLetter);
    for (const char* event : {"a1", "a2", "b1", "a3", "a4"}) {
      stream.send(event);
    }
    EXPECT_EQ(co_await stream.next(), "a12");
    EXPECT_EQ(co_await stream.next(), "b1");
    EXPECT_EQ(co_await stream.next(), "a34");
    // "a34" is the consumer's now: what follows waits on its own.
    stream.send("a5");
    EXPECT_EQ(co_await stream.next(), "a5");
  }());
}

TEST(EventStream, NeverMergesAcrossABarrier) {
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        const EventStream<std::string> stream(sameLetter);
        std::atomic<bool> passed = false;
        const auto waitForBarrier = [&]() -> asio::awaitable<void> {
          co_await stream.barrier();
          passed = true;
        };
        stream.send("a1");
        const Task<void> barrier(executor, waitForBarrier());
        // One thread: once this post comes back, the barrier is queued behind "a1".
        co_await asio::post(executor, asio::use_awaitable);
        stream.send("a2");
        EXPECT_EQ(co_await stream.next(), "a1");
        EXPECT_FALSE(passed);
        EXPECT_EQ(co_await stream.next(), "a2");
        co_await barrier.result();
        EXPECT_TRUE(passed);
      }(),
      1);
}

TEST(EventStream, MergedEventsKeepTheirOrderUnderThreads) {
  static constexpr int eventCount = 10'000;
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        const auto append = [](std::vector<int>& waiting, std::vector<int>& next) {
          waiting.insert(waiting.end(), next.begin(), next.end());
          return true;
        };
        const EventStream<std::vector<int>> stream(append);
        std::vector<int> received;  // touched only by the consumer until it has ended
        const auto consume = [&]() -> asio::awaitable<void> {
          while (const std::optional<std::vector<int>> events = co_await stream.next()) {
            received.insert(received.end(), events->begin(), events->end());
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        };
        const auto produce = [&]() -> asio::awaitable<void> {
          for (int event = 0; event < eventCount; ++event) {
            stream.send({event});
          }
          co_await stream.barrier();
        };
        const Task<void> consumer(executor, consume());
        const Task<void> producer(executor, produce());
        co_await producer.result();
        stream.finish();
        co_await consumer.result();
        std::vector<int> expected(eventCount);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(received, expected);
      }(),
      4);
}

TEST(ManualClock, SleepsWakeInDeadlineOrder) {
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        ManualClock clock;
        std::vector<std::string> woken;  // touched only on this coroutine's strand
        const auto sleeper = [&](std::string name, int seconds) -> asio::awaitable<void> {
          co_await clock.sleepFor(Duration::seconds(seconds));
          woken.push_back(name);
        };
        const auto strand = asio::make_strand(executor);
        std::vector<Task<void>> sleepers;
        for (const auto& [name, seconds] : std::vector<std::pair<std::string, int>>{
                 {"five", 5}, {"one", 1}, {"three", 3}, {"one again", 1}, {"nine", 9}}) {
          sleepers.emplace_back(strand, sleeper(name, seconds));
          co_await until([&] { return clock.sleeperCount() == sleepers.size(); });
        }
        clock.advance(Duration::seconds(5));
        for (std::size_t index = 0; index + 1 < sleepers.size(); ++index) {
          co_await sleepers[index].result();
        }
        EXPECT_THAT(woken, ElementsAre("one", "one again", "three", "five"));
        EXPECT_EQ(clock.sleeperCount(), 1u);
        EXPECT_EQ(clock.now(), Duration::seconds(5));

        sleepers.back().cancel();
        EXPECT_THROW(co_await sleepers.back().result(), asio::system_error);
        EXPECT_EQ(clock.sleeperCount(), 0u);
      }(),
      4);
}

class Counter : public Actor {
public:
  explicit Counter(const asio::any_io_executor& executor) : Actor(executor) {}

  asio::awaitable<std::string> increment() {
    co_return co_await onStrand([this]() -> asio::awaitable<std::string> {
      EXPECT_TRUE(isOnStrand());
      // Without the strand, two threads could read the same value here.
      co_return std::to_string(++value_);
    }());
  }

private:
  int value_ = 0;
};

TEST(Actor, RunsOneOperationAtATimeOnItsStrand) {
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        Counter counter(executor);
        std::vector<Task<std::string>> increments;
        for (int index = 0; index < 200; ++index) {
          increments.emplace_back(executor, counter.increment());
        }
        std::vector<std::string> results;
        for (const Task<std::string>& increment : increments) {
          results.push_back(co_await increment.result());
        }
        std::ranges::sort(results, [](const std::string& a, const std::string& b) {
          return std::stoi(a) < std::stoi(b);
        });
        EXPECT_EQ(results.front(), "1");
        EXPECT_EQ(results.back(), "200");
        EXPECT_EQ(std::ranges::unique(results).begin(), results.end());
      }(),
      4);
}

TEST(BlockingPool, RunsWorkElsewhereAndReturnsItsResultOrFailure) {
  BlockingPool pool(2);
  runBlocking([&pool]() -> asio::awaitable<void> {
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await pool.run([] { return std::this_thread::get_id(); });
    EXPECT_TRUE(worker != caller);
    EXPECT_THROW(co_await pool.run([]() -> int { throw std::runtime_error("disk"); }),
                 std::runtime_error);
    // Work that owns memory must be destroyed exactly once, whether it returns or throws. (The
    // lambdas are named: see the coroutine pitfalls in ARCHITECTURE.md.)
    const std::string name(64, 'x');
    auto exclaim = [name] { return name + "!"; };
    auto fail = [name]() -> void { throw std::runtime_error(name); };
    EXPECT_EQ(co_await pool.run(std::move(exclaim)), name + "!");
    EXPECT_THROW(co_await pool.run(std::move(fail)), std::runtime_error);
  }());
}

}  // namespace
}  // namespace pierwick
