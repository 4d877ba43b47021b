#include "core/actions/action_run.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using namespace std::chrono_literals;

const Date origin = Date{} + 1'000'000s;

ActionRun runningRun(AppID app, std::string name, Date startedAt = origin) {
  return ActionRun{RunID::random(),
                   ActionID{app, ActionSource::config, std::move(name)},
                   "title",
                   startedAt,
                   std::nullopt,
                   std::nullopt,
                   ActionRunState::running(),
                   false};
}

TEST(ActionRunBookTest, FinishEvictsTheOldestEndedRunsOfTheAppBeyondTheLimit) {
  struct Case {
    std::int64_t limit;
    int runs;
    std::vector<int> endOffsets;  // seconds after origin, per run in book order
    std::vector<int> evicted;     // indexes, oldest first, after finishing every run in order
  };
  const std::vector<Case> cases = {
      {10, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0}},
      {10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
      {0, 2, {5, 1}, {0, 1}},
      // Equal end dates: the run added to the book first goes first.
      {1, 3, {7, 7, 7}, {0, 1}},
      // Ended later but added earlier: the end date decides.
      {1, 2, {9, 3}, {1}},
  };
  for (const Case& test : cases) {
    ActionRunBook book(test.limit);
    const AppID app = AppID::random();
    const AppID other = AppID::random();
    ActionRun bystander = runningRun(other, "other");
    book.add(bystander);
    book.finish(bystander.id, ActionRunState::succeeded(), origin, false);
    std::vector<RunID> ids;
    for (int index = 0; index < test.runs; ++index) {
      ActionRun run = runningRun(app, "a" + std::to_string(index));
      ids.push_back(run.id);
      EXPECT_TRUE(book.add(run).empty());
    }
    std::vector<RunID> evicted;
    for (int index = 0; index < test.runs; ++index) {
      const std::vector<RunID> now = book.finish(ids[index], ActionRunState::failed(1),
                                                 origin + 1s * test.endOffsets[index], false);
      evicted.insert(evicted.end(), now.begin(), now.end());
    }
    std::vector<RunID> expected;
    for (const int index : test.evicted) {
      expected.push_back(ids[index]);
    }
    if (test.limit == 0) {
      // Each finish evicts the run it ended.
      expected = ids;
    }
    EXPECT_EQ(evicted, expected) << "limit " << test.limit;
    EXPECT_EQ(book.runsOfApp(app).size(), ids.size() - expected.size());
    EXPECT_EQ(book.runsOfApp(other).size(), test.limit == 0 ? 0u : 1u) << "other apps untouched";
  }
}

TEST(ActionRunBookTest, StartingAnActionAgainDropsItsEndedRunsButKeepsRunningOnesAndOthers) {
  ActionRunBook book(10);
  const AppID app = AppID::random();
  ActionRun first = runningRun(app, "build");
  ActionRun other = runningRun(app, "test");
  ActionRun second = runningRun(app, "build");
  book.add(first);
  book.add(other);
  book.finish(first.id, ActionRunState::succeeded(), origin + 1s, false);
  book.finish(other.id, ActionRunState::succeeded(), origin + 2s, false);
  book.add(second);
  ActionRun third = runningRun(app, "build");
  // `second` still runs: it stays, and the ended `first` went with the earlier add.
  EXPECT_TRUE(book.add(third).empty());
  EXPECT_EQ(book.runningRun(second.action)->id, second.id);
  book.finish(second.id, ActionRunState::cancelled(), origin + 3s, true);
  EXPECT_TRUE(book.finish(second.id, ActionRunState::succeeded(), origin + 4s, false).empty());
  EXPECT_EQ(book.run(second.id)->state, ActionRunState::cancelled());
  EXPECT_TRUE(book.run(second.id)->cancelledByUser);
  EXPECT_TRUE(book.finish(RunID::random(), ActionRunState::succeeded(), origin, false).empty());
  book.finish(third.id, ActionRunState::succeeded(), origin + 5s, false);
  ActionRun fourth = runningRun(app, "build");
  EXPECT_EQ(book.add(fourth), (std::vector<RunID>{second.id, third.id}));
  EXPECT_EQ(book.removeRuns(app), (std::vector<RunID>{other.id, fourth.id}));
  EXPECT_TRUE(book.runs().empty());
}

TEST(ActionRunStateTest, JSONFormsAndTheOneKeyRule) {
  const std::vector<std::pair<ActionRunState, std::string>> cases = {
      {ActionRunState::running(), R"({"running":{}})"},
      {ActionRunState::failed(1), R"({"failed":{"_0":1}})"},
      {ActionRunState::signaled(9), R"({"signaled":{"_0":9}})"},
      {ActionRunState::launchFailed("no"), R"({"launchFailed":{"_0":"no"}})"},
      {ActionRunState::timedOut(), R"({"timedOut":{}})"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(json(state).dump(), text);
    EXPECT_EQ(json::parse(text).get<ActionRunState>(), state);
  }
  for (const char* bad : {R"({"running":{},"succeeded":{}})", "{}"}) {
    try {
      json::parse(bad).get<ActionRunState>();
      ADD_FAILURE() << bad;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_ANY_THROW(json::parse(R"({"failed":{}})").get<ActionRunState>());

  ActionRun run = runningRun(AppID::random(), "build");
  json encoded = run;
  EXPECT_FALSE(encoded.contains("endedAt"));
  EXPECT_FALSE(encoded.contains("owner"));
  EXPECT_EQ(encoded.get<ActionRun>(), run);
  run.endedAt = origin + 1s;
  run.owner = ProcessBirth{12, 3, 4, ""};
  EXPECT_EQ(json(run).get<ActionRun>(), run);
}

}  // namespace
}  // namespace pierwick
