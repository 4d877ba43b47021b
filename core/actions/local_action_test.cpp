#include "core/actions/local_action.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

std::optional<LocalAction> readOne(const std::string& text) {
  try {
    return json::parse(text).get<LocalAction>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(LocalActionTest, TimeoutsAreReadFromSecondsOrTextsAndWrittenBackAsText) {
  struct Case {
    std::string stored;
    std::optional<std::string> written;  // nothing: the element is unreadable
  };
  const std::vector<Case> cases = {
      {"90", "90s"},
      {"0.2", "200ms"},
      {"1.5", "1500ms"},
      {"0", std::nullopt},
      {"0.0004", std::nullopt},
      {"-1", std::nullopt},
      {"1e30", std::nullopt},
      {R"("2m")", "2m"},
      {R"("90s")", "90s"},
      {R"("200ms")", "200ms"},
      {R"("7200s")", "120m"},
      {R"("0s")", std::nullopt},
      {R"("45")", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& test : cases) {
    const std::optional<LocalAction> action =
        readOne(R"({"name":"a","run":"make","timeout":)" + test.stored + "}");
    ASSERT_EQ(action.has_value(), test.written.has_value()) << test.stored;
    if (action) {
      const json written = *action;
      EXPECT_EQ(written["timeout"], *test.written) << test.stored;
      EXPECT_EQ(written.get<LocalAction>(), *action) << "reads back the same duration";
    }
  }
  try {
    json::parse(R"({"name":"a","run":"make","timeout":"45"})").get<LocalAction>();
    ADD_FAILURE();
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "bad duration '45'");
  }
}

TEST(LocalActionTest, CommandsOmitDefaultsAndOpenActionsIgnoreCommandKeys) {
  const LocalAction command = *readOne(R"({"name":"build","run":"make","cwd":".","env":{},
      "confirm":false})");
  EXPECT_EQ(json(command), json::parse(R"({"name":"build","run":"make"})"));
  EXPECT_EQ(std::get<ActionCommand>(command.kind).cwd, ".");
  EXPECT_FALSE(command.confirm);

  const LocalAction open = *readOne(R"({"name":"docs","open":"README.md","cwd":"web",
      "shell":"nonsense","confirm":"Sure?","needs":["web"],"approved":"ab"})");
  EXPECT_EQ(open.kind, ActionKind(ActionOpen{"README.md"}));
  EXPECT_EQ(open.confirm, std::optional<ConfirmPolicy>(ConfirmMessage{"Sure?"}));
  EXPECT_EQ(json(open), json::parse(R"({"name":"docs","open":"README.md","confirm":"Sure?",
      "needs":["web"],"approved":"ab"})"));

  const LocalAction full = *readOne(R"({"name":"t","title":"Test","run":"go test","cwd":"api",
      "env":{"A":"1"},"env_file":".env","shell":"direct","confirm":true,"timeout":"2m"})");
  EXPECT_EQ(json(full).get<LocalAction>(), full);
  EXPECT_EQ(json(full)["confirm"], true);
}

TEST(LocalActionTest, ABadElementCostsOnlyItself) {
  const json stored = json::parse(R"([
      {"name":"first","run":"a"},
      {"name":"both","run":"a","open":"b"},
      {"name":"neither"},
      {"name":"shell","run":"a","shell":"fish"},
      {"name":"confirm","run":"a","confirm":3},
      {"name":"zero","run":"a","timeout":0},
      "not an object",
      {"name":"last","open":"https://example.test"}])");
  const std::vector<LocalAction> actions = readLocalActions(&stored);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].name, "first");
  EXPECT_EQ(actions[1].name, "last");
  try {
    stored[1].get<LocalAction>();
    ADD_FAILURE();
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "an action needs exactly one of 'run' or 'open'");
  }
  const json notAnArray = json::object();
  EXPECT_TRUE(readLocalActions(&notAnArray).empty());
  EXPECT_TRUE(readLocalActions(nullptr).empty());
  EXPECT_ANY_THROW(LossyList<LocalAction>::read(notAnArray));
}

}  // namespace
}  // namespace pierwick
