#include "core/github/github_status_parser.h"

#include <array>
#include <initializer_list>

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/base/one_line_summary.h"
#include "core/config/unicode_text.h"
#include "core/git/fetch_error.h"

namespace pierwick::GitHubStatusParser {
namespace {

constexpr std::array<std::string_view, 5> failingStates = {
    "FAILURE", "TIMED_OUT", "ACTION_REQUIRED", "STARTUP_FAILURE", "ERROR"};

bool isFailingState(std::string_view word) {
  return std::find(failingStates.begin(), failingStates.end(), word) != failingStates.end();
}

// The optional text under `key`: missing and null read as absent; another type throws.
std::optional<std::string> optionalText(const json& object, std::string_view key) {
  return getOptional<std::string>(object, key);
}

// The JSON array that starts at the output's first "[", or none.
std::optional<json> arrayIn(std::string_view output) {
  const std::size_t start = output.find('[');
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  json parsed = json::parse(output.substr(start), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return std::nullopt;
  }
  return parsed;
}

std::vector<CheckJSON> checksOf(const json& pr) {
  std::vector<CheckJSON> checks;
  const auto rollup = pr.find("statusCheckRollup");
  if (rollup == pr.end() || rollup->is_null()) {
    return checks;
  }
  for (const json& entry : rollup->get_ref<const json::array_t&>()) {
    if (!entry.is_object()) {
      throw DecodeError("a status check is not an object");
    }
    checks.push_back(CheckJSON{optionalText(entry, "__typename"), optionalText(entry, "status"),
                               optionalText(entry, "conclusion"), optionalText(entry, "state")});
  }
  return checks;
}

GitHubStatus prStatus(const json& pr, Date now) {
  PRSummary summary;
  summary.number = getRequired<std::int64_t>(pr, "number");
  summary.title = getRequired<std::string>(pr, "title");
  summary.url = getRequired<std::string>(pr, "url");
  summary.state = getRequired<std::string>(pr, "state");
  summary.isDraft = getOptional<bool>(pr, "isDraft").value_or(false);
  summary.reviewDecision = optionalText(pr, "reviewDecision");
  if (summary.reviewDecision && summary.reviewDecision->empty()) {
    summary.reviewDecision.reset();
  }
  const std::vector<CheckJSON> checks = checksOf(pr);
  GitHubStatus status;
  status.checks = checkRollup(checks);
  const bool settled = !std::holds_alternative<CheckRollup::Failing>(status.checks.value) &&
                       !std::holds_alternative<CheckRollup::Pending>(status.checks.value);
  if (checks.size() >= completeListLimit && settled) {
    status.checks = {CheckRollup::Pending{}};
    status.checksIncomplete = true;
  }
  std::string base = summary.url;
  while (base.ends_with('/')) {
    base.pop_back();
  }
  status.checksURL = base + "/checks";
  status.pr = std::move(summary);
  status.fetchedAt = now;
  return status;
}

}  // namespace

PullRequestLookup pullRequest(std::string_view output, Date now) {
  const std::optional<json> list = arrayIn(output);
  if (!list) {
    return {PullRequestLookup::Unparseable{}};
  }
  try {
    std::optional<GitHubStatus> chosen;
    // Every element must read, even those after the chosen one.
    for (const json& pr : *list) {
      GitHubStatus status = prStatus(pr, now);
      const bool crossRepository = getOptional<bool>(pr, "isCrossRepository").value_or(false);
      if (!chosen && !crossRepository) {
        chosen = std::move(status);
      }
    }
    if (!chosen) {
      return {PullRequestLookup::None{}};
    }
    return {PullRequestLookup::Found{std::move(*chosen)}};
  } catch (const std::exception&) {
    return {PullRequestLookup::Unparseable{}};
  }
}

std::optional<GitHubStatus> latestRun(std::string_view output, Date now) {
  const std::optional<json> list = arrayIn(output);
  if (!list) {
    return std::nullopt;
  }
  try {
    GitHubStatus status;
    status.checks = {CheckRollup::None{}};
    status.fetchedAt = now;
    bool first = true;
    for (const json& run : *list) {
      if (!run.is_object()) {
        return std::nullopt;
      }
      // Every element must read; only the first counts.
      const auto runStatus = optionalText(run, "status");
      const auto conclusion = optionalText(run, "conclusion");
      const auto url = optionalText(run, "url");
      const auto workflowName = optionalText(run, "workflowName");
      if (first) {
        status.checks = runRollup(runStatus, conclusion);
        status.checksURL = url;
        status.workflowName = workflowName;
        first = false;
      }
    }
    return status;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CheckRollup checkRollup(const std::vector<CheckJSON>& checks) {
  if (checks.empty()) {
    return {CheckRollup::None{}};
  }
  std::int64_t failing = 0;
  std::int64_t cancelled = 0;
  bool pending = false;
  for (const CheckJSON& check : checks) {
    const std::optional<std::string> state = check.state && !check.state->empty()
                                                 ? std::optional(asciiUppercased(*check.state))
                                                 : std::nullopt;
    const bool isStatusContext =
        check.typename_ == "StatusContext" || (!check.typename_ && state.has_value());
    if (isStatusContext) {
      if (!state) {
        pending = true;
      } else if (isFailingState(*state)) {
        ++failing;
      } else if (*state == "PENDING" || *state == "EXPECTED") {
        pending = true;
      }
      continue;
    }
    if (check.status && !check.status->empty() && asciiUppercased(*check.status) != "COMPLETED") {
      pending = true;
      continue;
    }
    if (check.conclusion && !check.conclusion->empty()) {
      const std::string conclusion = asciiUppercased(*check.conclusion);
      if (conclusion == "CANCELLED") {
        ++cancelled;
      } else if (isFailingState(conclusion)) {
        ++failing;
      }
    }
  }
  if (failing > 0) {
    return {CheckRollup::Failing{failing}};
  }
  if (pending) {
    return {CheckRollup::Pending{}};
  }
  if (cancelled > 0) {
    return {CheckRollup::Cancelled{cancelled}};
  }
  return {CheckRollup::Passing{}};
}

CheckRollup runRollup(const std::optional<std::string>& status,
                      const std::optional<std::string>& conclusion) {
  if (!status || asciiLowercased(*status) != "completed") {
    return {CheckRollup::Pending{}};
  }
  const std::string word = asciiLowercased(conclusion.value_or(""));
  if (word == "success" || word == "neutral" || word == "skipped") {
    return {CheckRollup::Passing{}};
  }
  if (word == "failure" || word == "timed_out" || word == "startup_failure" ||
      word == "action_required") {
    return {CheckRollup::Failing{1}};
  }
  if (word == "cancelled") {
    return {CheckRollup::Cancelled{1}};
  }
  return {CheckRollup::None{}};
}

GitHubFailure failure(std::string_view output) {
  const std::string lower = lowercased(output);
  if (containsAny({"no pull requests found"}, lower)) {
    return {GitHubFailure::NoPullRequest{}};
  }
  if (containsAny({"rate limit", "http 429"}, lower)) {
    return {GitHubFailure::RateLimited{}};
  }
  if (containsAny({"gh auth login", "not logged in", "http 401", "authentication required"},
                  lower)) {
    return {GitHubFailure::NotLoggedIn{}};
  }
  if (containsAny({"could not resolve to a repository", "http 404", "http 403"}, lower)) {
    return {GitHubFailure::NoAccess{}};
  }
  return {GitHubFailure::Other{oneLineSummary(output, "gh failed")}};
}

}  // namespace pierwick::GitHubStatusParser
