// GitStatusReader's history questions: each a few git runs, one after another where a step
// depends on the one before.
#include <charconv>
#include <variant>

#include <asio/this_coro.hpp>

#include "core/base/task.h"
#include "core/base/text_trim.h"
#include "core/git/git_branch.h"
#include "core/git/git_status_reader.h"
#include "core/git/git_text.h"
#include "core/logs/styled_line.h"

namespace pierwick {
namespace {

std::string trimmedText(const std::string& bytes) {
  const std::string decoded = decodeUTF8Lossy(bytes);
  return std::string(gitText::trimmedOfWhitespace(decoded));
}

// A query's answer: text, no value (exit 1 or empty output), or a failure.
struct Failure {};
using QueryAnswer = std::variant<std::optional<std::string>, Failure>;

QueryAnswer queryAnswer(const ToolRunOutcome& outcome) {
  if (const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value)) {
    std::string text = trimmedText(finished->output);
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
  }
  if (const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value);
      failed != nullptr && failed->code == 1) {
    return std::optional<std::string>();
  }
  return Failure{};
}

bool failedWithCodeOne(const ToolRunOutcome& outcome) {
  const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value);
  return failed != nullptr && failed->code == 1;
}

std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The non-empty lines of `text`, split at every kind of line break.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t breakLength = leadingLineBreakLength(text.substr(position));
    if (breakLength == 0) {
      ++position;
      continue;
    }
    if (position > start) {
      lines.push_back(text.substr(start, position - start));
    }
    position += breakLength;
    start = position;
  }
  if (position > start) {
    lines.push_back(text.substr(start, position - start));
  }
  return lines;
}

}  // namespace

bool GitStatusReader::isFullSHA(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) {
    return false;
  }
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

asio::awaitable<std::optional<std::string>> GitStatusReader::output(
    std::vector<std::string> arguments, std::string folder) const {
  const ToolRunOutcome outcome = co_await run(std::move(arguments), std::move(folder));
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  if (finished == nullptr) {
    co_return std::nullopt;
  }
  co_return trimmedText(finished->output);
}

asio::awaitable<std::optional<HeadState>> GitStatusReader::headState(std::string folder) const {
  if (!GitBranch::isInsideRepository(folder)) {
    co_return HeadState{};
  }
  if (!isAvailable_()) {
    co_return std::nullopt;
  }
  const std::vector<std::string> headQuery = {"rev-parse", "--verify", "-q", "HEAD"};
  const std::vector<std::string> branchQuery = {"symbolic-ref", "-q", "--short", "HEAD"};
  const auto executor = co_await asio::this_coro::executor;
  const Task<ToolRunOutcome> headRun(executor, run(headQuery, folder));
  const Task<ToolRunOutcome> branchRun(executor, run(branchQuery, folder));
  const QueryAnswer head = queryAnswer(co_await headRun.result());
  const QueryAnswer branch = queryAnswer(co_await branchRun.result());
  if (std::holds_alternative<Failure>(head) || std::holds_alternative<Failure>(branch)) {
    co_return std::nullopt;
  }
  co_return HeadState{std::get<0>(head), std::get<0>(branch)};
}

asio::awaitable<HistoryRelation> GitStatusReader::historyRelation(std::string baselineHead,
                                                                  std::string folder) const {
  // Only a well-formed id may reach git's command line.
  if (!isFullSHA(baselineHead)) {
    co_return HistoryRelation::rewritten();
  }
  const std::vector<std::string> shallowQuery = {"rev-parse", "--is-shallow-repository"};
  const bool shallow = co_await output(shallowQuery, folder) == "true";
  const std::vector<std::string> existsQuery = {"cat-file", "-e", baselineHead + "^{commit}"};
  const ToolRunOutcome exists = co_await run(existsQuery, folder);
  if (std::holds_alternative<ToolRunOutcome::TimedOut>(exists.value)) {
    co_return HistoryRelation::aheadUncounted();
  }
  if (std::holds_alternative<ToolRunOutcome::Failed>(exists.value)) {
    // A shallow clone may simply not hold the commit.
    co_return shallow ? HistoryRelation::aheadUncounted() : HistoryRelation::rewritten();
  }
  if (shallow) {
    const std::vector<std::string> behindQuery = {"merge-base", "--is-ancestor", "HEAD",
                                                  baselineHead};
    const ToolRunOutcome behind = co_await run(behindQuery, folder);
    co_return std::holds_alternative<ToolRunOutcome::Finished>(behind.value)
        ? HistoryRelation::rewritten()
        : HistoryRelation::aheadUncounted();
  }
  const std::vector<std::string> ancestorQuery = {"merge-base", "--is-ancestor", baselineHead,
                                                  "HEAD"};
  const ToolRunOutcome ancestor = co_await run(ancestorQuery, folder);
  if (failedWithCodeOne(ancestor)) {
    co_return HistoryRelation::rewritten();
  }
  if (!std::holds_alternative<ToolRunOutcome::Finished>(ancestor.value)) {
    co_return HistoryRelation::aheadUncounted();
  }
  const std::vector<std::string> countQuery = {"rev-list", "--count", baselineHead + "..HEAD"};
  const std::optional<std::string> count = co_await output(countQuery, folder);
  const std::optional<std::int64_t> counted = count ? decimal(*count) : std::nullopt;
  co_return counted ? HistoryRelation::ahead(*counted) : HistoryRelation::aheadUncounted();
}

asio::awaitable<std::vector<GitLogLine>> GitStatusReader::newCommits(std::string baselineHead,
                                                                     int limit,
                                                                     std::string folder) const {
  if (!isFullSHA(baselineHead) || limit < 1) {
    co_return std::vector<GitLogLine>{};
  }
  const std::vector<std::string> logQuery = {"log", "--format=%h%x00%s", "-n",
                                             std::to_string(limit), baselineHead + "..HEAD"};
  const std::optional<std::string> text = co_await output(logQuery, folder);
  std::vector<GitLogLine> commits;
  if (!text) {
    co_return commits;
  }
  for (const std::string_view line : linesOf(*text)) {
    const std::size_t nul = line.find('\0');
    if (nul != std::string_view::npos) {
      commits.push_back(
          GitLogLine{std::string(line.substr(0, nul)), std::string(line.substr(nul + 1))});
    }
  }
  co_return commits;
}

asio::awaitable<std::optional<std::string>> GitStatusReader::rootCommit(std::string folder) const {
  if (!GitBranch::isInsideRepository(folder) || !isAvailable_()) {
    co_return std::nullopt;
  }
  const std::vector<std::string> rootQuery = {"rev-list", "--max-parents=0", "HEAD"};
  const ToolRunOutcome outcome = co_await run(rootQuery, folder);
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  if (finished == nullptr) {
    co_return std::nullopt;
  }
  const std::string decoded = decodeUTF8Lossy(finished->output);
  const std::vector<std::string_view> lines = linesOf(decoded);
  if (lines.empty()) {
    co_return std::nullopt;
  }
  co_return std::string(lines.front());
}

asio::awaitable<std::optional<std::string>> GitStatusReader::repositoryPrefix(
    std::string folder) const {
  if (!GitBranch::isInsideRepository(folder) || !isAvailable_()) {
    co_return std::nullopt;
  }
  const std::vector<std::string> prefixQuery = {"rev-parse", "--show-prefix"};
  std::optional<std::string> prefix = co_await output(prefixQuery, folder);
  while (prefix && prefix->ends_with('/')) {
    prefix->pop_back();
  }
  co_return prefix;
}

}  // namespace pierwick
