#include "core/github/github_status.h"

#include "core/base/json.h"

namespace pierwick {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

void to_json(json& value, const PRSummary& summary) {
  value = json{{"number", summary.number},
               {"title", summary.title},
               {"url", summary.url},
               {"state", summary.state},
               {"isDraft", summary.isDraft}};
  putOptional(value, "reviewDecision", summary.reviewDecision);
}

void from_json(const json& value, PRSummary& summary) {
  summary.number = getRequired<std::int64_t>(value, "number");
  summary.title = getRequired<std::string>(value, "title");
  summary.url = getRequired<std::string>(value, "url");
  summary.state = getRequired<std::string>(value, "state");
  summary.isDraft = getRequired<bool>(value, "isDraft");
  summary.reviewDecision = getOptional<std::string>(value, "reviewDecision");
}

void to_json(json& value, const CheckRollup& rollup) {
  value = std::visit(Overloaded{
                         [](const CheckRollup::Passing&) { return encodeCase("passing"); },
                         [](const CheckRollup::Failing& failing) {
                           return encodeCase("failing", json{{"_0", failing.count}});
                         },
                         [](const CheckRollup::Pending&) { return encodeCase("pending"); },
                         [](const CheckRollup::Cancelled& cancelled) {
                           return encodeCase("cancelled", json{{"_0", cancelled.count}});
                         },
                         [](const CheckRollup::None&) { return encodeCase("none"); },
                     },
                     rollup.value);
}

void from_json(const json& value, CheckRollup& rollup) {
  const auto [name, payload] =
      decodeCase(value, {"passing", "failing", "pending", "cancelled", "none"});
  if (name == "passing") {
    rollup = {CheckRollup::Passing{}};
  } else if (name == "failing") {
    rollup = {CheckRollup::Failing{getRequired<std::int64_t>(payload, "_0")}};
  } else if (name == "pending") {
    rollup = {CheckRollup::Pending{}};
  } else if (name == "cancelled") {
    rollup = {CheckRollup::Cancelled{getRequired<std::int64_t>(payload, "_0")}};
  } else {
    rollup = {CheckRollup::None{}};
  }
}

void to_json(json& value, const GitHubStatus& status) {
  value = json{{"checks", status.checks},
               {"checksIncomplete", status.checksIncomplete},
               {"fetchedAt", status.fetchedAt}};
  putOptional(value, "pr", status.pr);
  putOptional(value, "checksURL", status.checksURL);
  putOptional(value, "workflowName", status.workflowName);
}

void from_json(const json& value, GitHubStatus& status) {
  status.pr = getOptional<PRSummary>(value, "pr");
  status.checks = getRequired<CheckRollup>(value, "checks");
  status.checksURL = getOptional<std::string>(value, "checksURL");
  status.workflowName = getOptional<std::string>(value, "workflowName");
  status.checksIncomplete = getOptional<bool>(value, "checksIncomplete").value_or(false);
  status.fetchedAt = getRequired<Date>(value, "fetchedAt");
}

}  // namespace pierwick
