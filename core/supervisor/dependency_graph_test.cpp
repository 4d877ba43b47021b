#include "core/supervisor/dependency_graph.h"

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

}  // namespace
}  // namespace pierwick
