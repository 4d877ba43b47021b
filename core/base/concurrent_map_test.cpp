// Tests of mapConcurrently with transforms held at gates the test opens: results in item order
// whatever the finishing order, the bound on transforms in flight and the order they start in,
// and a cancelled caller.
#include "core/base/concurrent_map.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/one_shot.h"
#include "core/base/task.h"
#include "core/testing/run_blocking.h"
#include "core/testing/until.h"

namespace pierwick {
namespace {

using test::runBlocking;
using test::until;

// Transforms that wait at a gate per item and record when they start and end.
class Gates {
public:
  explicit Gates(int count) : gates_(static_cast<std::size_t>(count)) {}

  asio::awaitable<int> pass(int item) {
    {
      std::lock_guard lock(mutex_);
      started_.push_back(item);
      ++inFlight_;
      mostInFlight_ = std::max(mostInFlight_, inFlight_);
    }
    struct Leaving {
      Gates& gates;
      ~Leaving() {
        std::lock_guard lock(gates.mutex_);
        --gates.inFlight_;
      }
    } leaving{*this};
    co_await gates_[static_cast<std::size_t>(item)].wait();
    co_return item * 10;
  }

  void open(int item) { gates_[static_cast<std::size_t>(item)].resolve(); }

  std::vector<int> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int inFlight() {
    std::lock_guard lock(mutex_);
    return inFlight_;
  }
  int mostInFlight() {
    std::lock_guard lock(mutex_);
    return mostInFlight_;
  }

private:
  std::vector<OneShot<void>> gates_;
  std::mutex mutex_;
  std::vector<int> started_;
  int inFlight_ = 0;
  int mostInFlight_ = 0;
};

std::vector<int> itemsUpTo(int count) {
  std::vector<int> items;
  for (int item = 0; item < count; ++item) {
    items.push_back(item);
  }
  return items;
}

std::vector<int> timesTen(const std::vector<int>& items) {
  std::vector<int> results;
  for (const int item : items) {
    results.push_back(item * 10);
  }
  return results;
}

// Maps `count` items with `limit` while `drive` opens the gates; the results.
template <class Drive>
std::vector<int> mapWithGates(Gates& gates, int count, int limit, Drive drive) {
  return runBlocking(
      [&]() -> asio::awaitable<std::vector<int>> {
        const auto executor = co_await asio::this_coro::executor;
        auto transform = [&gates](int item) { return gates.pass(item); };
        const Task<std::vector<int>> mapping(executor,
                                             mapConcurrently(itemsUpTo(count), transform, limit));
        co_await drive(mapping);
        co_return co_await mapping.result();
      }(),
      4);
}

using Mapping = Task<std::vector<int>>;

TEST(MapConcurrently, ReturnsResultsInItemOrderWhenTheyFinishInReverse) {
  Gates gates(5);
  const auto drive = [&gates](const Mapping&) -> asio::awaitable<void> {
    for (int item = 4; item >= 0; --item) {
      co_await until([&] { return gates.inFlight() == item + 1; });
      gates.open(item);
    }
  };
  EXPECT_EQ(mapWithGates(gates, 5, 5, drive), timesTen(itemsUpTo(5)));
}

TEST(MapConcurrently, ALimitOfZeroRunsOneAtATimeInItemOrder) {
  Gates gates(3);
  const auto drive = [&gates](const Mapping&) -> asio::awaitable<void> {
    for (int item = 0; item < 3; ++item) {
      co_await until([&] { return gates.started().size() == std::size_t(item + 1); });
      gates.open(item);
    }
  };
  EXPECT_EQ(mapWithGates(gates, 3, 0, drive), timesTen(itemsUpTo(3)));
  EXPECT_EQ(gates.started(), itemsUpTo(3));
  EXPECT_EQ(gates.mostInFlight(), 1);
}

TEST(MapConcurrently, ALimitAboveTheCountStartsEveryItemAtOnce) {
  Gates gates(3);
  const auto drive = [&gates](const Mapping&) -> asio::awaitable<void> {
    co_await until([&] { return gates.inFlight() == 3; });
    for (int item = 0; item < 3; ++item) {
      gates.open(item);
    }
  };
  EXPECT_EQ(mapWithGates(gates, 3, 8, drive), timesTen(itemsUpTo(3)));
}

TEST(MapConcurrently, StartsTheNextItemOnlyWhenOneOfTheRunningHasEnded) {
  Gates gates(10);
  const auto drive = [&gates](const Mapping&) -> asio::awaitable<void> {
    co_await until([&] { return gates.inFlight() == 4; });
    EXPECT_EQ(gates.started(), itemsUpTo(4));
    gates.open(2);
    co_await until([&] { return gates.started().size() == 5; });
    EXPECT_EQ(gates.started().back(), 4);
    const std::vector<int> rest{0, 1, 3, 4, 5, 6, 7, 8, 9};
    for (const int item : rest) {
      co_await until([&] { return gates.started().size() > std::size_t(item); });
      gates.open(item);
    }
  };
  EXPECT_EQ(mapWithGates(gates, 10, 4, drive), timesTen(itemsUpTo(10)));
  EXPECT_EQ(gates.started(), itemsUpTo(10));
  EXPECT_EQ(gates.mostInFlight(), 4);
}

// The two running transforms are cancelled and give nothing; the other two still start, and the
// call returns only once they have ended too.
TEST(MapConcurrently, ACancelledCallerCancelsTheRunningTransformsAndStillStartsTheRest) {
  Gates gates(4);
  const auto drive = [&gates](const Mapping& mapping) -> asio::awaitable<void> {
    co_await until([&] { return gates.inFlight() == 2; });
    mapping.cancel();
    co_await until([&] { return gates.started().size() == 4; });
    EXPECT_FALSE(mapping.isFinished());
    gates.open(2);
    gates.open(3);
  };
  EXPECT_EQ(mapWithGates(gates, 4, 2, drive), (std::vector<int>{20, 30}));
  EXPECT_EQ(gates.started(), itemsUpTo(4));
}

TEST(MapConcurrently, AnEmptyListGivesAnEmptyList) {
  Gates gates(0);
  const auto drive = [](const Mapping&) -> asio::awaitable<void> { co_return; };
  EXPECT_EQ(mapWithGates(gates, 0, 4, drive), std::vector<int>{});
}

}  // namespace
}  // namespace pierwick
