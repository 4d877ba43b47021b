#include "core/config/action_config.h"
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(ActionSource, TextIsExact) {
  EXPECT_EQ(parseActionSource("personal"), ActionSource::personal);
  EXPECT_EQ(parseActionSource("Personal"), std::nullopt);
}

TEST(ActionID, SourceMattersAndTextForm) {
  const AppID app = AppID::random();
  const ActionID config{app, ActionSource::config, "seed"};
  const ActionID personal{app, ActionSource::personal, "seed"};
  EXPECT_NE(config, personal);
  EXPECT_EQ(config.description(), app.description() + "/config/seed");
  EXPECT_EQ(json(config).get<ActionID>(), config);
}

TEST(ActionJSON, EnumerationsNeedExactlyOneCase) {
  for (const auto& [text, decode] : std::vector<std::pair<const char*, void (*)(const json&)>>{
           {R"({"command":{"_0":{"run":"x","cwd":".","env":{}}},"open":{"_0":"x"}})",
            [](const json& j) { (void)j.get<ActionKind>(); }},
           {"{}", [](const json& j) { (void)j.get<ConfirmPolicy>(); }},
       }) {
    try {
      decode(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(ActionJSON, OptionalKeysAreLeftOut) {
  EXPECT_ANY_THROW(json::parse(R"({"run":"x","env":{}})").get<ActionCommand>());
  const ActionCommand command =
      json::parse(R"({"run":"x","cwd":".","env":{}})").get<ActionCommand>();
  EXPECT_EQ(command.envFile, std::nullopt);
  EXPECT_EQ(command.shell, std::nullopt);
  EXPECT_EQ(json(command), json::parse(R"({"run":"x","cwd":".","env":{}})"));

  ActionConfig action;
  action.name = "docs";
  action.kind = ActionOpen{"{url}/docs"};
  EXPECT_EQ(json(action), json::parse(R"({"name":"docs","kind":{"open":{"_0":"{url}/docs"}},)"
                                      R"("needs":[],"problems":[]})"));
  action.confirm = ConfirmPlain{};
  action.timeout = Duration::seconds(5);
  action.title = "Docs";
  EXPECT_EQ(json(action).get<ActionConfig>(), action);
}

}  // namespace
}  // namespace pierwick
