// Tests of the fetch queue's grants told from its state, never from timing: the limit, one slot
// per key, oldest idle waiter first, withdrawn requests, `run`, and a stress of many requests
// with random cancellations that checks the limit and the one-per-key rule from inside the work.
#include "core/git/fetch_queue.h"

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/task.h"
#include "core/testing/run_blocking.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;

// Waits until the queue holds exactly the waiters `ids`, oldest first.
template <class... Ids>
asio::awaitable<void> untilWaiting(FetchQueue& queue, Ids... id) {
  const std::deque<std::uint64_t> ids{static_cast<std::uint64_t>(id)...};
  bool reached = false;
  while (!reached) {
    const FetchQueue::State state = co_await queue.state();
    reached = state.waiting == ids;
    if (!reached) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

TEST(FetchQueue, GrantsUpToTheLimitAndOneSlotPerKey) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 2);
    EXPECT_TRUE(co_await queue.acquire("A"));
    EXPECT_TRUE(co_await queue.acquire("B"));
    const Task<bool> c(executor, queue.acquire("C"));
    co_await untilWaiting(queue, 0);
    co_await queue.release("A");
    EXPECT_TRUE(co_await c.result());
    const std::set<std::string> bothBusy = {"B", "C"};
    const FetchQueue::State afterC = co_await queue.state();
    EXPECT_EQ(afterC.busyKeys, bothBusy);

    // A second request for a busy key waits even while a slot is free.
    co_await queue.release("C");
    const Task<bool> secondB(executor, queue.acquire("B"));
    co_await untilWaiting(queue, 1);
    const FetchQueue::State oneRunning = co_await queue.state();
    EXPECT_EQ(oneRunning.running, 1);
    co_await queue.release("B");
    EXPECT_TRUE(co_await secondB.result());
    co_await queue.release("B");
    const FetchQueue::State idle{0, {}, {}, 2};
    EXPECT_EQ(co_await queue.state(), idle);
  }());
}

TEST(FetchQueue, FreeSlotsGoToTheOldestIdleWaiter) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 2);
    EXPECT_TRUE(co_await queue.acquire("A"));
    const Task<bool> firstA(executor, queue.acquire("A"));
    co_await untilWaiting(queue, 0);
    EXPECT_TRUE(co_await queue.acquire("B"));  // idle key, free slot: at once
    const Task<bool> secondA(executor, queue.acquire("A"));
    co_await untilWaiting(queue, 0, 1);
    co_await queue.release("A");
    EXPECT_TRUE(co_await firstA.result());
    const FetchQueue::State secondAWaits{2, {"A", "B"}, {1}, 1};
    EXPECT_EQ(co_await queue.state(), secondAWaits);
    co_await queue.release("A");
    EXPECT_TRUE(co_await secondA.result());
    co_await queue.release("A");
    co_await queue.release("B");
  }());
}

TEST(FetchQueue, CancelledRequestsAnswerFalseAndAreNeverGranted) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 0);
    EXPECT_EQ(queue.limit(), 1);
    EXPECT_TRUE(co_await queue.acquire("A"));
    const Task<bool> waiting(executor, queue.acquire("B"));
    co_await untilWaiting(queue, 0);
    waiting.cancel();
    EXPECT_FALSE(co_await waiting.result());
    const FetchQueue::State onlyA{1, {"A"}, {}, 0};
    EXPECT_EQ(co_await queue.state(), onlyA);
    co_await queue.cancelWaiter(7);

    // A task cancelled before it asks takes neither a slot nor an id.
    const OneShot<void> never;
    auto askAfterCancel = [&queue, never]() -> asio::awaitable<bool> {
      try {
        co_await never.wait();
      } catch (...) {
      }
      // Let the cancelled task reach the queue instead of throwing at the co_await.
      co_await asio::this_coro::throw_if_cancelled(false);
      co_return co_await queue.acquire("C");
    };
    const Task<bool> late(executor, askAfterCancel());
    late.cancel();
    EXPECT_FALSE(co_await late.result());
    const Task<bool> next(executor, queue.acquire("C"));
    co_await untilWaiting(queue, 1);

    co_await queue.release("A");
    EXPECT_TRUE(co_await next.result());
    co_await queue.release("C");
    const FetchQueue::State idle{0, {}, {}, 1};
    EXPECT_EQ(co_await queue.state(), idle);
  }());
}

TEST(FetchQueue, RunReleasesAfterTheWorkAndFallsBackWhenCancelled) {
  runBlocking([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    FetchQueue queue(executor, 1);
    auto work = []() -> asio::awaitable<int> { co_return 7; };
    EXPECT_EQ(co_await queue.run("A", 0, work), 7);
    const FetchQueue::State released = co_await queue.state();
    EXPECT_EQ(released.running, 0);

    EXPECT_TRUE(co_await queue.acquire("A"));
    bool ran = false;
    auto marked = [&ran]() -> asio::awaitable<int> {
      ran = true;
      co_return 7;
    };
    const Task<int> waiting(executor, queue.run("A", -1, marked));
    co_await untilWaiting(queue, 0);
    waiting.cancel();
    EXPECT_EQ(co_await waiting.result(), -1);
    EXPECT_FALSE(ran);
    co_await queue.release("A");
  }());
}

TEST(FetchQueue, StressWithRandomCancellationsKeepsTheRules) {
  constexpr int operations = 10000;
  constexpr int limit = 2;
  runBlocking(
      []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        FetchQueue queue(executor, limit);
        auto running = std::make_shared<std::atomic<int>>(0);
        auto perKey = std::make_shared<std::map<std::string, std::atomic<int>>>();
        for (int key = 0; key < 16; ++key) {
          (*perKey)[std::to_string(key)] = 0;
        }
        auto broken = std::make_shared<std::atomic<int>>(0);
        std::mt19937 random(12345);
        std::vector<Task<bool>> tasks;
        tasks.reserve(operations);
        for (int index = 0; index < operations; ++index) {
          const std::string key = std::to_string(random() % 16);
          auto work = [running, perKey, broken, key]() -> asio::awaitable<bool> {
            if (++*running > limit || ++perKey->at(key) > 1) {
              ++*broken;
            }
            try {
              co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            } catch (...) {
              // Cancelled mid-work: the slot is still held until `run` releases it.
            }
            --perKey->at(key);
            --*running;
            co_return true;
          };
          tasks.emplace_back(executor, queue.run(key, false, work));
          if (random() % 4 == 0) {
            tasks.back().cancel();
          }
        }
        int ran = 0;
        for (const Task<bool>& task : tasks) {
          bool done = false;
          try {
            done = co_await task.result();
          } catch (...) {
            // Cancelled before it reached the queue.
          }
          ran += done ? 1 : 0;
        }
        EXPECT_EQ(*broken, 0);
        EXPECT_GT(ran, 0);
        const FetchQueue::State state = co_await queue.state();
        EXPECT_EQ(state.running, 0);
        EXPECT_TRUE(state.busyKeys.empty());
        EXPECT_TRUE(state.waiting.empty());
      }(),
      4);
}

}  // namespace
}  // namespace pierwick
