// Tests of reading gh's answers: the pull request chosen from a list, the latest run, the check
// roll-ups (kinds of entries, precedence, long lists), the failure classes and their one-line
// message, and the records' JSON form.
#include "core/github/github_status_parser.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using GitHubStatusParser::CheckJSON;

const Date now = *parseISO8601("2026-12-17T12:00:00Z");

CheckRollup failing(std::int64_t count) { return {CheckRollup::Failing{count}}; }
CheckRollup cancelled(std::int64_t count) { return {CheckRollup::Cancelled{count}}; }
const CheckRollup passing{CheckRollup::Passing{}};
const CheckRollup pending{CheckRollup::Pending{}};
const CheckRollup none{CheckRollup::None{}};

CheckJSON checkRun(std::optional<std::string> status, std::optional<std::string> conclusion) {
  return {"CheckRun", std::move(status), std::move(conclusion), std::nullopt};
}
CheckJSON statusContext(std::optional<std::string> state) {
  return {"StatusContext", std::nullopt, std::nullopt, std::move(state)};
}

TEST(GitHubStatusParser, RollsChecksUp) {
  struct Case {
    std::string name;
    std::vector<CheckJSON> checks;
    CheckRollup expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, none},
      {"success, failure, running",
       {statusContext("SUCCESS"), checkRun("COMPLETED", "FAILURE"), checkRun("IN_PROGRESS", {})},
       failing(1)},
      {"context without state", {statusContext(std::nullopt)}, pending},
      {"cancelled and success",
       {checkRun("COMPLETED", "CANCELLED"), checkRun("COMPLETED", "SUCCESS")},
       cancelled(1)},
      {"stale conclusion only", {checkRun("COMPLETED", "STALE")}, passing},
      {"lower-case pending", {statusContext("pending")}, pending},
      {"error state", {statusContext("ERROR")}, failing(1)},
      {"untyped with state", {{std::nullopt, std::nullopt, std::nullopt, "EXPECTED"}}, pending},
      {"untyped without state", {{std::nullopt, "QUEUED", std::nullopt, std::nullopt}}, pending},
      {"check run ignores state", {{"CheckRun", "COMPLETED", "SUCCESS", "FAILURE"}}, passing},
      {"nothing known", {checkRun(std::nullopt, std::nullopt)}, passing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GitHubStatusParser::checkRollup(c.checks), c.expected) << c.name;
  }
}

TEST(GitHubStatusParser, RunRollupReadsStatusFirst) {
  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> conclusion;
    CheckRollup expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "success", pending},     {"queued", "failure", pending},
      {"completed", "SUCCESS", passing},      {"completed", "skipped", passing},
      {"completed", "timed_out", failing(1)}, {"completed", "cancelled", cancelled(1)},
      {"completed", std::nullopt, none},      {"Completed", "stale", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GitHubStatusParser::runRollup(c.status, c.conclusion), c.expected)
        << c.status.value_or("-") << " " << c.conclusion.value_or("-");
  }
}

std::string prList(const std::string& checks, std::size_t count) {
  std::string entries;
  for (std::size_t index = 0; index < count; ++index) {
    entries += (index == 0 ? "" : ",") + checks;
  }
  return R"([{"number":7,"title":"Fix","url":"https://github.com/a/b/pull/7","state":"OPEN",)"
         R"("reviewDecision":"","statusCheckRollup":[)" +
         entries + "]}]";
}

TEST(GitHubStatusParser, LongCheckListsMayBeIncomplete) {
  const std::string success =
      R"({"__typename":"CheckRun","status":"COMPLETED","conclusion":"SUCCESS"})";
  const std::string failure =
      R"({"__typename":"CheckRun","status":"COMPLETED","conclusion":"FAILURE"})";
  struct Case {
    std::string output;
    CheckRollup checks;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {prList(success, 150), pending, true},
      {prList(failure + "," + success, 75), failing(75), false},
      {prList(success, 99), passing, false},
  };
  for (const Case& c : cases) {
    const auto lookup = GitHubStatusParser::pullRequest(c.output, now);
    const auto* found = std::get_if<GitHubStatusParser::PullRequestLookup::Found>(&lookup.value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->status.checks, c.checks);
    EXPECT_EQ(found->status.checksIncomplete, c.incomplete);
  }
}

TEST(GitHubStatusParser, ChoosesTheBranchsOwnPullRequest) {
  const std::string output =
      "warning: something\n"
      R"([{"number":1,"title":"Fork","url":"https://x/1","state":"OPEN","isCrossRepository":true},
         {"number":2,"title":"Own","url":"https://github.com/a/b/pull/2/","state":"OPEN",
          "isDraft":true,"reviewDecision":"APPROVED","isCrossRepository":null,"extra":5}])";
  const auto lookup = GitHubStatusParser::pullRequest(output, now);
  const auto* found = std::get_if<GitHubStatusParser::PullRequestLookup::Found>(&lookup.value);
  ASSERT_NE(found, nullptr);
  const GitHubStatus expected{
      PRSummary{2, "Own", "https://github.com/a/b/pull/2/", "OPEN", true, "APPROVED"},
      none,
      "https://github.com/a/b/pull/2/checks",
      std::nullopt,
      false,
      now};
  EXPECT_EQ(found->status, expected);

  const auto kindOf = [](std::string_view text) {
    return GitHubStatusParser::pullRequest(text, now).value.index();
  };
  EXPECT_EQ(kindOf("warning\n[]"), 1U);
  EXPECT_EQ(kindOf(R"([{"number":1,"title":"F","url":"u","state":"O","isCrossRepository":true}])"),
            1U);
  EXPECT_EQ(kindOf("<html>error</html>"), 2U);
  EXPECT_EQ(kindOf(R"([{"number":1,"title":"F","state":"O"}])"), 2U);
  EXPECT_EQ(kindOf("[{"), 2U);
}

TEST(GitHubStatusParser, LatestRunSpeaksForTheBranch) {
  const auto empty = GitHubStatusParser::latestRun("note\n[]", now);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (GitHubStatus{std::nullopt, none, std::nullopt, std::nullopt, false, now}));
  const auto run = GitHubStatusParser::latestRun(
      R"([{"status":"completed","conclusion":"failure","url":"https://r/1","workflowName":"CI",
           "createdAt":"2026-01-01T00:00:00Z"},{"status":"queued"}])",
      now);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, (GitHubStatus{std::nullopt, failing(1), "https://r/1", "CI", false, now}));
  EXPECT_EQ(GitHubStatusParser::latestRun("<html>", now), std::nullopt);
  EXPECT_EQ(GitHubStatusParser::latestRun(R"([{"status":5}])", now), std::nullopt);
}

TEST(GitHubStatusParser, ClassifiesFailuresInOrder) {
  const std::vector<std::pair<std::string, GitHubFailure>> cases = {
      {"no pull requests found for branch x", {GitHubFailure::NoPullRequest{}}},
      {"API rate limit exceeded; not logged in", {GitHubFailure::RateLimited{}}},
      {"HTTP 429", {GitHubFailure::RateLimited{}}},
      {"To get started with GitHub CLI, please run:  gh auth login",
       {GitHubFailure::NotLoggedIn{}}},
      {"HTTP 404: Not Found", {GitHubFailure::NoAccess{}}},
      {"GraphQL: Could not resolve to a Repository", {GitHubFailure::NoAccess{}}},
      {"", {GitHubFailure::Other{"gh failed"}}},
      {"\n  \n", {GitHubFailure::Other{"gh failed"}}},
      {"\n\n  failed https://ann:pw@github.com/a/b  \nmore",
       {GitHubFailure::Other{"failed https://github.com/a/b"}}},
      {std::string(300, 'z'), {GitHubFailure::Other{std::string(200, 'z')}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(GitHubStatusParser::failure(text), expected) << text;
  }
}

TEST(GitHubStatus, JSONFormsAreOneKeyCases) {
  const std::vector<std::pair<CheckRollup, std::string>> rollups = {
      {failing(2), R"({"failing":{"_0":2}})"},
      {cancelled(1), R"({"cancelled":{"_0":1}})"},
      {passing, R"({"passing":{}})"},
      {pending, R"({"pending":{}})"},
      {none, R"({"none":{}})"}};
  for (const auto& [rollup, text] : rollups) {
    EXPECT_EQ(json(rollup).dump(), text);
    EXPECT_EQ(json::parse(text).get<CheckRollup>(), rollup);
  }
  EXPECT_THROW(json::parse(R"({"passing":{},"none":{}})").get<CheckRollup>(), DecodeError);

  const GitHubStatus status{PRSummary{1, "t", "u", "OPEN", false, std::nullopt},
                            pending,
                            "u/checks",
                            std::nullopt,
                            true,
                            now};
  EXPECT_EQ(json(status).get<GitHubStatus>(), status);
  json withoutFlag = json(status);
  withoutFlag.erase("checksIncomplete");
  EXPECT_FALSE(withoutFlag.get<GitHubStatus>().checksIncomplete);
  EXPECT_FALSE(json(status)["pr"].contains("reviewDecision"));
}

}  // namespace
}  // namespace pierwick
