#include "core/config/action_decoder.h"

#include <gtest/gtest.h>

#include "core/config/config_test_support.h"

namespace pierwick {
namespace {

using test::decodeDocument;
using test::located;
using Messages = std::vector<std::string>;

// A document with the services web and db and the actions written as `actions`.
test::Decoded withActions(std::string_view actions) {
  return decodeDocument(fmt::format(
      "name: x\nservices:\n  web: {{command: a}}\n  db: {{command: b}}\nactions:\n{}", actions));
}

TEST(DecodeActions, ProblemsStayWithTheActionAndNeverBlockTheConfiguration) {
  const auto decoded = withActions(
      "  seed: {run: 'rake db:seed', cwd: api, env: {A: 1}, env_file: .env, shell: direct,\n"
      "         timeout: 30s, needs: db, confirm: 'Really?', title: Seed}\n"
      "  docs: {open: '{url}/docs', cwd: }\n"
      "  empty: {title: Nothing}\n"
      "  both: {run: a, open: b, cwd: x, needs: [web, ghost], confirm: true}\n"
      "  logs: {run: tail}\n"
      "  blank: {run: ' '}\n"
      "  x-hidden: {nonsense: 1}\n"
      "  ask: {run: a, confirm: yes}\n"
      "  quiet: {run: a, confirm: false}\n");
  ASSERT_TRUE(decoded.config);
  EXPECT_TRUE(decoded.context.issues.empty());
  const AppConfig& config = *decoded.config;

  std::vector<std::string> names;
  for (const ActionConfig& action : config.actions) {
    names.push_back(action.name);
  }
  EXPECT_EQ(names, (Messages{"seed", "docs", "empty", "both", "logs", "blank", "ask", "quiet"}));

  ActionConfig seed;
  seed.name = "seed";
  seed.title = "Seed";
  ActionCommand command;
  command.run = "rake db:seed";
  command.cwd = "api";
  command.env = {{"A", "1"}};
  command.envFile = ".env";
  command.shell = ShellMode::direct;
  seed.kind = command;
  seed.needs = {"db"};
  seed.confirm = ConfirmMessage{"Really?"};
  seed.timeout = Duration::seconds(30);
  EXPECT_EQ(config.actions[0], seed);

  EXPECT_EQ(config.actions[1].kind, ActionKind{ActionOpen{"{url}/docs"}});
  EXPECT_EQ(config.actions[1].problems, Messages{"'cwd' is not valid for open actions"});
  EXPECT_EQ(config.actions[2].kind, ActionKind{ActionOpen{""}});
  EXPECT_EQ(config.actions[2].problems, Messages{"action 'empty' needs one of 'run' or 'open'"});
  EXPECT_EQ(config.actions[3].needs, (Messages{"web", "ghost"}));
  EXPECT_EQ(config.actions[3].confirm, ConfirmPolicy{ConfirmPlain{}});
  EXPECT_EQ(config.actions[3].problems,
            (Messages{"action 'both' must have only one of 'run' or 'open'",
                      "needs unknown service 'ghost'"}));
  EXPECT_EQ(config.actions[4].problems,
            Messages{"'logs' is a built-in command; choose another action name"});
  // A blank run leaves the kind unsettled, so validation does not repeat the problem.
  EXPECT_EQ(config.actions[5].problems, Messages{"'actions.blank.run' must not be empty"});
  EXPECT_EQ(config.actions[6].confirm, ConfirmPolicy{ConfirmMessage{"yes"}});
  EXPECT_EQ(config.actions[7].confirm, std::nullopt);

  EXPECT_EQ(located(config.actionIssues),
            (Messages{
                "8:30 actions.docs.cwd: 'cwd' is not valid for open actions",
                "9:3 actions.empty: action 'empty' needs one of 'run' or 'open'",
                "10:3 actions.both: action 'both' must have only one of 'run' or 'open'",
                "10:3 actions.both: needs unknown service 'ghost'",
                "11:3 actions.logs: 'logs' is a built-in command; choose another action name",
                "12:16 actions.blank.run: 'actions.blank.run' must not be empty",
            }));
}

TEST(DecodeActions, ASectionThatIsNotAMappingIsOneActionIssue) {
  const auto decoded = withActions("  - seed\n");
  ASSERT_TRUE(decoded.config);
  EXPECT_TRUE(decoded.config->actions.empty());
  EXPECT_EQ(located(decoded.config->actionIssues),
            Messages{"6:3 actions: 'actions' must be a mapping of action names to actions"});
  EXPECT_TRUE(decoded.context.issues.empty());
}

}  // namespace
}  // namespace pierwick
