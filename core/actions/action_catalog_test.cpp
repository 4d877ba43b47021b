#include "core/actions/action_catalog.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

ActionConfig configAction(std::string name, std::optional<std::string> title = std::nullopt) {
  ActionConfig action;
  action.name = std::move(name);
  action.title = std::move(title);
  action.kind = ActionCommand{"make " + action.name, ".", {}, std::nullopt, std::nullopt};
  return action;
}

LocalAction personalAction(std::string name, std::vector<std::string> needs = {}) {
  LocalAction action;
  action.name = std::move(name);
  action.kind = ActionCommand{"echo " + action.name, ".", {}, std::nullopt, std::nullopt};
  action.needs = std::move(needs);
  action.approved = ActionFingerprint{"ab"};
  return action;
}

std::vector<std::string> listed(const std::vector<QuickAction>& catalog) {
  std::vector<std::string> result;
  for (const QuickAction& action : catalog) {
    result.push_back(std::string(text(action.id.source)) + ":" + action.id.name +
                     (action.shadowed ? "*" : ""));
  }
  return result;
}

TEST(ActionCatalogTest, PersonalActionsShadowConfigurationActionsOfTheSameName) {
  const AppID app = AppID::random();
  AppConfig config("shop", {ServiceConfig("web", "npm start")});
  config.actions = {configAction("a", "Alpha"), configAction("b"), configAction("c"),
                    configAction("D")};
  struct Case {
    std::vector<LocalAction> personal;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {"config:a", "config:b", "config:c", "config:D"}},
      {{personalAction("b")}, {"config:a", "config:c", "config:D", "personal:b", "config:b*"}},
      // Letter case matters; two personal actions of one name shadow once.
      {{personalAction("d"), personalAction("a"), personalAction("a")},
       {"config:b", "config:c", "config:D", "personal:d", "personal:a", "personal:a", "config:a*"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(listed(ActionCatalog::build(app, &config, test.personal)), test.expected);
  }
  EXPECT_TRUE(ActionCatalog::build(app, nullptr, {}).empty());

  const std::vector<QuickAction> catalog =
      ActionCatalog::build(app, &config, {personalAction("b")});
  EXPECT_EQ(catalog[0].title, "Alpha");
  EXPECT_EQ(catalog[1].title, "c");
  EXPECT_FALSE(catalog[0].approved) << "configuration approvals live in the store";
  EXPECT_EQ(catalog[3].approved, ActionFingerprint{"ab"});
  EXPECT_EQ(ActionCatalog::find(catalog, ActionID{app, ActionSource::config, "b"}).shadowed, true);
  try {
    ActionCatalog::find(catalog, ActionID{app, ActionSource::personal, "a"});
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::notFound);
    EXPECT_EQ(error.message(), "no personal action named a");
    EXPECT_EQ(error.details().at("action"), "a");
  }
}

TEST(ActionCatalogTest, PersonalActionsAreValidatedAgainstTheConfiguration) {
  const AppID app = AppID::random();
  AppConfig config("shop", {ServiceConfig("web", "npm start")});
  const std::vector<LocalAction> personal = {personalAction("seed", {"db"})};
  const std::vector<QuickAction> withConfig = ActionCatalog::build(app, &config, personal);
  ASSERT_FALSE(withConfig[0].problems.empty());
  EXPECT_NE(withConfig[0].problems[0].find("needs unknown service '"), std::string::npos)
      << withConfig[0].problems[0];
  const std::vector<QuickAction> without = ActionCatalog::build(app, nullptr, personal);
  EXPECT_EQ(without[0].problems,
            std::vector<std::string>{"'needs' isn't available for a project without services"});
}

TEST(ActionOutcomeRecordTest, OutcomesAndExitCodes) {
  struct Case {
    ActionRunState state;
    std::string json;
  };
  const std::vector<Case> cases = {
      {ActionRunState::signaled(15), R"({"code":143,"outcome":"signaled","signal":15})"},
      {ActionRunState::failed(3), R"({"code":3,"exitCode":3,"outcome":"failed"})"},
      {ActionRunState::succeeded(), R"({"code":0,"exitCode":0,"outcome":"succeeded"})"},
      {ActionRunState::running(), R"({"code":1,"outcome":"running"})"},
      {ActionRunState::cancelled(), R"({"code":130,"outcome":"cancelled"})"},
      {ActionRunState::timedOut(), R"({"code":124,"outcome":"timedOut"})"},
      {ActionRunState::launchFailed("no shell"),
       R"({"code":127,"message":"no shell","outcome":"launchFailed"})"},
  };
  for (const Case& test : cases) {
    const ActionOutcomeRecord record = ActionOutcomeRecord::of(test.state);
    EXPECT_EQ(json(record).dump(), test.json);
    EXPECT_EQ(json::parse(test.json).get<ActionOutcomeRecord>(), record);
    EXPECT_EQ(ActionExitCode::forState(test.state), record.code);
  }
  const ActionOutcomeRecord refused = ActionOutcomeRecord::refused(
      PierwickError(PierwickError::Code::untrusted, "review the action first"));
  EXPECT_EQ(json(refused).dump(),
            R"({"code":77,"message":"review the action first","outcome":"refused"})");
  EXPECT_EQ(ActionExitCode::forError(PierwickError::Code::actionChanged), 75);
  EXPECT_EQ(ActionExitCode::forError(PierwickError::Code::notFound), 64);
  EXPECT_EQ(ActionExitCode::forError(PierwickError::Code::folderMissing), 69);
  EXPECT_EQ(ActionExitCode::forError(PierwickError::Code::ioError), 1);
  EXPECT_ANY_THROW(json::parse(R"({"outcome":"failed"})").get<ActionOutcomeRecord>());
}

}  // namespace
}  // namespace pierwick
