#include "core/engine/app_runtime.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/base/manual_clock.h"
#include "core/base/one_shot.h"
#include "core/engine/finishes_within.h"
#include "core/engine/model_cache_writers.h"
#include "core/engine/sandbox_gate.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

ConfigIssue issue(int line, std::string message) {
  return ConfigIssue{SourceLocation{"pierwick.yaml", line, 2}, "services", std::move(message)};
}

TEST(AppRuntime, ConfigErrorNamesTheFirstThreeIssuesAndCountsAll) {
  AppRuntime runtime;
  runtime.issues = {issue(1, "a"), issue(2, "b"), issue(3, "c"), issue(4, "d"), issue(5, "e")};
  const PierwickError error = runtime.configError();
  EXPECT_EQ(error.code(), PierwickError::Code::invalidConfig);
  EXPECT_EQ(error.message(), "pierwick.yaml:1:2: a; pierwick.yaml:2:2: b; pierwick.yaml:3:2: c");
  EXPECT_EQ(error.details().at("issues"), "5");

  runtime.issues.clear();
  EXPECT_EQ(runtime.configError().message(), "the config could not be loaded");
  EXPECT_EQ(runtime.configError().details().at("issues"), "0");
}

TEST(AppRuntime, DisplayNameTakesTheFirstKnownName) {
  AppRuntime runtime;
  runtime.registered.projectPath = "/src/shop";
  runtime.lastConfigName = "Old Shop";
  runtime.folderMissing = false;
  EXPECT_EQ(appDisplayName(std::nullopt, runtime), "shop");
  runtime.folderMissing = true;
  EXPECT_EQ(appDisplayName(std::nullopt, runtime), "Old Shop");
  runtime.active = LoadedConfig{};
  runtime.active->config.name = "Shop";
  EXPECT_EQ(appDisplayName(std::nullopt, runtime), "Shop");
  LibraryEntry entry(currentLibraryDate());
  entry.displayName = "My Shop";
  EXPECT_EQ(appDisplayName(entry, runtime), "My Shop");
}

TEST(EngineTables, RefusalsAndWritersChangeOneAtATime) {
  const AppID app = AppID::random();
  SandboxGate gate;
  gate.refuse(app, PierwickError(PierwickError::Code::sandboxUnavailable, "no sandbox"));
  EXPECT_EQ(gate.refusal(app)->message(), "no sandbox");
  gate.clear(app);
  EXPECT_EQ(gate.refusal(app), std::nullopt);

  ModelCacheWriters writers;
  const int writer = 0;
  writers.setBusy(&writer, 2);
  writers.advanceGeneration();
  EXPECT_TRUE(writers.anyBusy());
  writers.setBusy(&writer, 0);
  EXPECT_FALSE(writers.anyBusy());
  EXPECT_EQ(writers.generation(), 1);
}

// The work waits for the test's word; the clock moves only when the test says.
struct Race {
  asio::io_context context;
  ManualClock clock;
  OneShot<void> release;
  Task<void> work{context.get_executor(), [](OneShot<void> word) -> asio::awaitable<void> {
                    co_await word.wait();
                  }(release)};
  Task<bool> race{context.get_executor(), finishesWithin(clock, Duration::seconds(5), work)};
};

TEST(FinishesWithin, TheLimitWinsAndTheWorkGoesOn) {
  Race fixture;
  fixture.context.poll();
  fixture.clock.advance(Duration::seconds(5));
  fixture.context.poll();
  ASSERT_TRUE(fixture.race.isFinished());
  EXPECT_FALSE(test::runBlocking(fixture.race.result()));
  EXPECT_FALSE(fixture.work.isFinished());

  fixture.release.resolve();
  fixture.context.run();
  EXPECT_TRUE(fixture.work.isFinished());
}

TEST(FinishesWithin, WorkThatEndsFirstWinsAndTheTimerIsGone) {
  Race fixture;
  fixture.context.poll();
  EXPECT_EQ(fixture.clock.sleeperCount(), 1u);
  fixture.release.resolve();
  fixture.context.run();
  EXPECT_TRUE(test::runBlocking(fixture.race.result()));
  EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace pierwick
