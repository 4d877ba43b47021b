#include "core/actions/action_summary.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

class ActionSummaryTest : public testing::Test {
protected:
  ActionSummaryTest() : root_(std::filesystem::canonical(project_.path())) {
    std::ofstream(root_ / "README.md") << "# hello";
    config_ = AppConfig("shop", {ServiceConfig("web", "npm start")});
    config_.env = {{"TOKEN", "x"}, {"MODE", "dev"}};
    ActionConfig build;
    build.name = "build";
    build.kind = ActionCommand{"make", ".", {{"MODE", "prod"}}, std::nullopt, std::nullopt};
    ActionConfig docs;
    docs.name = "docs";
    docs.kind = ActionOpen{"{url}/docs"};
    config_.actions = {build, docs};
    context_.projectPath = root_.string();
    context_.config = config_;
  }

  std::vector<QuickAction> catalog(const std::vector<LocalAction>& personal = {}) const {
    return ActionCatalog::build(app_, &config_, personal);
  }

  test::TempDir project_;
  std::filesystem::path root_;
  AppID app_ = AppID::random();
  AppConfig config_;
  ActionContext context_;
};

TEST_F(ActionSummaryTest, TrustStatesFollowTheApprovedFingerprint) {
  LocalAction saved;
  saved.name = "seed";
  saved.kind = ActionCommand{"./seed", ".", {}, std::nullopt, std::nullopt};
  LocalAction readme;
  readme.name = "readme";
  readme.kind = ActionOpen{"README.md"};
  const ActionFingerprint seedPrint =
      ActionInputs::of(std::get<ActionCommand>(saved.kind), &config_, context_.defaultShell)
          .fingerprint();
  saved.approved = seedPrint;
  LocalAction edited = saved;
  edited.name = "edited";
  edited.approved.reset();

  const std::vector<QuickAction> actions = catalog({saved, edited, readme});
  std::map<std::string, ActionTrustRecord> approvals;
  std::vector<ActionSummary> summaries = ActionSummary::summarize(actions, context_, approvals);
  ASSERT_EQ(summaries.size(), 5u);
  EXPECT_EQ(summaries[0].trust, ActionTrustState::notReviewed);
  EXPECT_EQ(summaries[0].kindLabel, ActionKindLabel::command);
  EXPECT_EQ(summaries[0].display, "make");
  EXPECT_EQ(summaries[1].trust, ActionTrustState::notRequired);
  EXPECT_FALSE(summaries[1].fingerprint);
  EXPECT_EQ(summaries[1].kindLabel, ActionKindLabel::url);
  EXPECT_EQ(summaries[1].display, "{url}/docs");
  EXPECT_EQ(summaries[1].unavailable, "this project has no URL yet");
  EXPECT_EQ(summaries[2].trust, ActionTrustState::trusted);
  EXPECT_EQ(summaries[3].trust, ActionTrustState::editedOutside);
  EXPECT_EQ(summaries[4].kindLabel, ActionKindLabel::path);
  EXPECT_EQ(summaries[4].display, (root_ / "README.md").string());

  const ActionReview review = ActionReview::of(actions[0], &config_, context_.defaultShell, {});
  approvals["build"] = ActionTrustRecord{review.fingerprint, Date{}, review.inputs};
  context_.placeholders.appURL = "http://localhost:3000";
  summaries = ActionSummary::summarize(actions, context_, approvals);
  EXPECT_EQ(summaries[0].trust, ActionTrustState::trusted);
  EXPECT_EQ(summaries[0].fingerprint, review.fingerprint);
  EXPECT_EQ(summaries[1].display, "http://localhost:3000/docs");
  EXPECT_FALSE(summaries[1].unavailable);
  EXPECT_EQ(json(summaries[0]).get<ActionSummary>(), summaries[0]);

  // The app's top-level environment changes what the action would run.
  config_.env["TOKEN"] = "y";
  context_.config = config_;
  context_.archived = true;
  summaries = ActionSummary::summarize(catalog({saved}), context_, approvals);
  EXPECT_EQ(summaries[0].trust, ActionTrustState::reviewRequired);
  EXPECT_EQ(summaries[0].unavailable, "App is archived. Unarchive it in Pierwick.");
  EXPECT_EQ(summaries[2].trust, ActionTrustState::editedOutside);
  const json encoded = summaries[0];
  EXPECT_EQ(encoded["trust"], "reviewRequired");
  EXPECT_EQ(encoded["kindLabel"], "command");
  EXPECT_EQ(json(summaries[0]).get<ActionSummary>(), summaries[0]);
}

TEST_F(ActionSummaryTest, ReviewsListChangesAgainstTheApprovedInputs) {
  std::vector<QuickAction> actions = catalog();
  const ActionReview first = ActionReview::of(actions[0], &config_, context_.defaultShell, {});
  EXPECT_FALSE(first.previous);
  EXPECT_EQ(first.inheritedEnvKeys, std::set<std::string>{"TOKEN"});
  EXPECT_EQ(first.changes.size(), first.inputs.entries().size());
  EXPECT_FALSE(first.editedOutside);
  EXPECT_NO_THROW(first.requireReviewed(first.fingerprint));

  const ActionTrustRecord stored{first.fingerprint, Date{}, first.inputs};
  config_.actions[0].kind =
      ActionCommand{"make all", ".", {{"MODE", "prod"}}, std::nullopt, std::nullopt};
  actions = catalog();
  const ActionReview changed =
      ActionReview::of(actions[0], &config_, context_.defaultShell, stored);
  EXPECT_EQ(changed.previous, first.inputs);
  EXPECT_EQ(changed.changes, (std::vector<TrustChange>{TrustChange{"run", "make", "make all"}}));
  try {
    changed.requireReviewed(first.fingerprint);
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::actionChanged);
    EXPECT_EQ(error.message(), "the action changed since it was reviewed; review it again");
    EXPECT_EQ(error.details().at("current"), changed.fingerprint.hex);
  }
  try {
    ActionReview::of(actions[1], &config_, context_.defaultShell, {});
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::invalidArgument);
    EXPECT_EQ(error.message(), "open actions need no approval");
  }

  LocalAction personal;
  personal.name = "seed";
  personal.kind = ActionCommand{"./seed", ".", {}, std::nullopt, std::nullopt};
  const QuickAction listed = catalog({personal})[2];
  const ActionReview personalReview =
      ActionReview::of(listed, &config_, context_.defaultShell, stored);
  EXPECT_TRUE(personalReview.editedOutside);
  EXPECT_FALSE(personalReview.previous) << "personal actions carry no previous inputs";
}

}  // namespace
}  // namespace pierwick
