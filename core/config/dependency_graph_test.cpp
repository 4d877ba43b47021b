#include "core/config/dependency_graph.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Stages = std::vector<std::vector<std::string>>;
using Names = std::set<std::string>;

TEST(DependencyGraph, EmptyConfiguration) {
  const DependencyGraph graph(AppConfig("x", {}));
  EXPECT_TRUE(graph.order.empty());
  EXPECT_TRUE(graph.missing.empty());
  EXPECT_TRUE(graph.cycles().empty());
  EXPECT_TRUE(graph.stages().empty());
}

TEST(DependencyGraph, StagesByDepth) {
  const DependencyGraph graph(
      Pairs{{"web", {"db", "cache"}}, {"worker", {"db"}}, {"db", {}}, {"cache", {}}});
  EXPECT_EQ(graph.stages(), (Stages{{"db", "cache"}, {"web", "worker"}}));

  const DependencyGraph chain(Pairs{{"c", {"b"}}, {"b", {"a"}}, {"a", {}}});
  EXPECT_EQ(chain.stages(), (Stages{{"a"}, {"b"}, {"c"}}));
  EXPECT_EQ(chain.dependents("a"), (Names{"b", "c"}));
  EXPECT_EQ(chain.requiredServices("c"), (Names{"a", "b", "c"}));
  EXPECT_EQ(chain.requiredServices("ghost"), (Names{"ghost"}));
  EXPECT_EQ(chain.stagesWithin({"c"}), (Stages{{"c"}}));
}

TEST(DependencyGraph, UnknownNamesAreSetAside) {
  const DependencyGraph graph(Pairs{{"api", {"ghost"}}});
  EXPECT_EQ(graph.missing, (std::vector<DependencyGraph::MissingDependency>{{"api", "ghost"}}));
  EXPECT_TRUE(graph.dependencies("api").empty());
  EXPECT_EQ(graph.stages(), (Stages{{"api"}}));
}

TEST(DependencyGraph, RepeatedDependencyCountsOnceForDepth) {
  const DependencyGraph graph(Pairs{{"a", {"b", "b"}}, {"b", {}}});
  EXPECT_EQ(graph.dependencies("a"), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(graph.stages(), (Stages{{"b"}, {"a"}}));
}

TEST(DependencyGraph, Cycles) {
  using Cycles = std::vector<std::vector<std::string>>;
  const std::pair<Pairs, Cycles> cases[] = {
      {{{"s", {"s"}}}, {{"s", "s"}}},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, {{"a", "b", "c", "a"}}},
      {{{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"b"}}}, {{"a", "b", "a"}, {"b", "c", "b"}}},
      {{{"a", {"ghost"}}, {"b", {"a"}}}, {}},
  };
  for (const auto& [pairs, cycles] : cases) {
    EXPECT_EQ(DependencyGraph(pairs).cycles(), cycles);
  }
  // Reached again through a cycle, the service itself is still no dependent of its own.
  EXPECT_EQ(DependencyGraph(Pairs{{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"b"}}}).dependents("c"),
            (Names{"a", "b"}));
  // A self-dependent service sits above an empty stage 0.
  EXPECT_EQ(DependencyGraph(Pairs{{"s", {"s"}}}).stages(), (Stages{{}, {"s"}}));
}

TEST(DependencyGraph, LongChainsDoNotExhaustTheStack) {
  Pairs chain;
  constexpr int length = 50'000;
  for (int i = 0; i < length; ++i) {
    chain.push_back({"s" + std::to_string(i), {"s" + std::to_string(i + 1)}});
  }
  chain.back().second = {"s0"};
  const DependencyGraph graph(chain);
  ASSERT_EQ(graph.cycles().size(), 1u);
  EXPECT_EQ(graph.cycles().front().size(), static_cast<std::size_t>(length) + 1);
  EXPECT_FALSE(graph.stages().empty());
}

// Each service needs every other, the next one first, so the walk runs down all of them and
// then every dependency of every service closes a cycle almost as long as the path: tens of
// thousands of cycles, gigabytes of names, were the walk not stopped.
TEST(DependencyGraph, ServicesThatAllNeedEachOtherGiveTheFirstCyclesOnly) {
  constexpr int count = 300;
  Pairs pairs;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> needs;
    for (int step = 1; step < count; ++step) {
      needs.push_back("s" + std::to_string((i + step) % count));
    }
    pairs.emplace_back("s" + std::to_string(i), std::move(needs));
  }

  const auto cycles = DependencyGraph(pairs).cycles();

  ASSERT_EQ(cycles.size(), DependencyGraph::maxCycles);
  // The last service closes them all, back to s0, then s1, and so on: each from there to the
  // end of the path.
  for (std::size_t k = 0; k < cycles.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(cycles[k].size(), count - k + 1);
    EXPECT_EQ(cycles[k].front(), "s" + std::to_string(k));
    EXPECT_EQ(cycles[k][cycles[k].size() - 2], "s" + std::to_string(count - 1));
    EXPECT_EQ(cycles[k].back(), cycles[k].front());
  }
}

// A chain whose last service needs every earlier one: few cycles, but each as long as the chain.
TEST(DependencyGraph, LongCyclesStopOnceTheyHoldEnoughNames) {
  constexpr int count = 5'000;
  Pairs pairs;
  for (int i = 0; i + 1 < count; ++i) {
    pairs.push_back({"s" + std::to_string(i), {"s" + std::to_string(i + 1)}});
  }
  std::vector<std::string> everyEarlier;
  for (int i = 0; i + 1 < count; ++i) {
    everyEarlier.push_back("s" + std::to_string(i));
  }
  pairs.push_back({"s" + std::to_string(count - 1), everyEarlier});

  const auto cycles = DependencyGraph(pairs).cycles();

  ASSERT_FALSE(cycles.empty());
  EXPECT_LT(cycles.size(), DependencyGraph::maxCycles);
  EXPECT_EQ(cycles.front().size(), static_cast<std::size_t>(count) + 1);
  std::size_t names = 0;
  for (const auto& cycle : cycles) {
    names += cycle.size();
  }
  EXPECT_GE(names, DependencyGraph::maxCycleNames);
  EXPECT_LT(names - cycles.back().size(), DependencyGraph::maxCycleNames);
}

}  // namespace
}  // namespace pierwick
