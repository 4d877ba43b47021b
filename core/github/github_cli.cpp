#include "core/github/github_cli.h"

#include <array>
#include <string_view>

#include "core/git/git_status_reader.h"
#include "core/git/git_text.h"
#include "core/git/remote_url.h"
#include "core/github/github_status_parser.h"
#include "core/logs/styled_line.h"
#include "core/process/spawn_helper.h"

namespace pierwick {
namespace {

GitHubReadResult failedWith(std::string message) {
  return {GitHubReadResult::Failed{std::move(message)}};
}

// The result a failed run's class gives; none for "no pull request".
std::optional<GitHubReadResult> resultOfFailure(const GitHubFailure& failure) {
  if (const auto* other = std::get_if<GitHubFailure::Other>(&failure.value)) {
    return failedWith(other->message);
  }
  if (std::holds_alternative<GitHubFailure::NotLoggedIn>(failure.value)) {
    return GitHubReadResult{GitHubReadResult::NotLoggedIn{}};
  }
  if (std::holds_alternative<GitHubFailure::NoAccess>(failure.value)) {
    return GitHubReadResult{GitHubReadResult::NoAccess{}};
  }
  if (std::holds_alternative<GitHubFailure::RateLimited>(failure.value)) {
    return GitHubReadResult{GitHubReadResult::RateLimited{}};
  }
  return std::nullopt;
}

GitHubFailure failureOf(const ToolRunOutcome::Failed& failed) {
  return GitHubStatusParser::failure(decodeUTF8Lossy(failed.output));
}

}  // namespace

const std::vector<std::string>& GitHubCLI::candidatePaths() {
  static const std::vector<std::string> paths = {"/usr/local/bin/gh", "/usr/bin/gh",
                                                 "/home/linuxbrew/.linuxbrew/bin/gh"};
  return paths;
}

GitHubCLI::GitHubCLI(EngineClock& clock, std::string path, Environment environment,
                     Duration timeout)
    : tools_(clock),
      path_(std::move(path)),
      environment_(std::move(environment)),
      timeout_(timeout) {}

asio::awaitable<std::optional<std::string>> GitHubCLI::locate(std::optional<std::string> shell,
                                                              Environment environment,
                                                              std::vector<std::string> candidates,
                                                              ShellLocator shellLocator) {
  for (const std::string& candidate : candidates) {
    if (isExecutableFile(candidate)) {
      co_return candidate;
    }
  }
  if (!shellLocator) {
    co_return std::nullopt;
  }
  const std::optional<std::string> found =
      co_await shellLocator(std::move(shell), std::move(environment), Duration::seconds(8));
  if (!found || !found->starts_with('/') || !isExecutableFile(*found)) {
    co_return std::nullopt;
  }
  co_return found;
}

Environment GitHubCLI::environment(const Environment& source) {
  Environment ghEnvironment = GitStatusReader::baseEnvironment(source);
  ghEnvironment["GH_PROMPT_DISABLED"] = "1";
  ghEnvironment["NO_COLOR"] = "1";
  ghEnvironment["GH_NO_UPDATE_NOTIFIER"] = "1";
  constexpr std::array<std::string_view, 5> passed = {
      "GH_CONFIG_DIR", "XDG_CONFIG_HOME", "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN"};
  for (const std::string_view name : passed) {
    if (const auto found = source.find(std::string(name)); found != source.end()) {
      ghEnvironment[found->first] = found->second;
    }
  }
  return ghEnvironment;
}

asio::awaitable<ToolRunOutcome> GitHubCLI::run(std::vector<std::string> arguments,
                                               bool includeStderr) const {
  arguments.insert(arguments.begin(), path_);
  const auto home = environment_.find("HOME");
  std::string folder = home == environment_.end() ? "/" : home->second;
  co_return co_await tools_.run(std::move(arguments), std::move(folder), environment_, timeout_,
                                includeStderr, std::nullopt, outputLimit);
}

asio::awaitable<std::optional<std::string>> GitHubCLI::token(std::string hostname) const {
  std::vector<std::string> arguments = {"auth", "token", "--hostname", std::move(hostname)};
  const ToolRunOutcome outcome = co_await run(std::move(arguments), false);
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  if (finished == nullptr) {
    co_return std::nullopt;
  }
  const std::string decoded = decodeUTF8Lossy(finished->output);
  const std::string_view trimmed = gitText::trimmedOfWhitespace(decoded);
  if (trimmed.empty()) {
    co_return std::nullopt;
  }
  co_return std::string(trimmed);
}

asio::awaitable<bool> GitHubCLI::isLoggedIn(std::string hostname) const {
  std::vector<std::string> arguments = {"auth", "status", "--hostname", std::move(hostname)};
  const ToolRunOutcome outcome = co_await run(std::move(arguments), true);
  co_return std::holds_alternative<ToolRunOutcome::Finished>(outcome.value);
}

asio::awaitable<GitHubReadResult> GitHubCLI::status(std::string remote, std::string branch,
                                                    Date now) const {
  if (gitText::trimmedOfWhitespace(branch).empty()) {
    co_return failedWith("no branch");
  }
  const std::optional<RemotePath> path = RemotePath::parse(remote);
  if (!path) {
    co_return failedWith("not a GitHub remote");
  }
  const std::string repository =
      path->host == publicHost ? path->path : path->host + "/" + path->path;

  std::vector<std::string> prQuery = {
      "pr",
      "list",
      "--repo",
      repository,
      "--head",
      branch,
      "--state",
      "open",
      "--limit",
      "10",
      "--json",
      "number,title,url,state,isDraft,reviewDecision,statusCheckRollup,isCrossRepository"};
  const ToolRunOutcome prs = co_await run(std::move(prQuery), true);
  if (std::holds_alternative<ToolRunOutcome::TimedOut>(prs.value)) {
    co_return failedWith("gh timed out");
  }
  if (const auto* finished = std::get_if<ToolRunOutcome::Finished>(&prs.value)) {
    GitHubStatusParser::PullRequestLookup lookup =
        GitHubStatusParser::pullRequest(finished->output, now);
    if (auto* found = std::get_if<GitHubStatusParser::PullRequestLookup::Found>(&lookup.value)) {
      co_return GitHubReadResult{GitHubReadResult::Status{std::move(found->status)}};
    }
    if (std::holds_alternative<GitHubStatusParser::PullRequestLookup::Unparseable>(lookup.value)) {
      co_return failedWith("unexpected gh output");
    }
  } else if (auto result =
                 resultOfFailure(failureOf(std::get<ToolRunOutcome::Failed>(prs.value)))) {
    co_return std::move(*result);
  }

  // No open pull request: the latest push workflow run speaks for the branch.
  std::vector<std::string> runQuery = {
      "run",      "list", "--repo",  repository,
      "--branch", branch, "--event", "push",
      "--limit",  "1",    "--json",  "status,conclusion,url,workflowName,createdAt"};
  const ToolRunOutcome runs = co_await run(std::move(runQuery), true);
  if (std::holds_alternative<ToolRunOutcome::TimedOut>(runs.value)) {
    co_return failedWith("gh timed out");
  }
  if (const auto* finished = std::get_if<ToolRunOutcome::Finished>(&runs.value)) {
    if (std::optional<GitHubStatus> latest = GitHubStatusParser::latestRun(finished->output, now)) {
      co_return GitHubReadResult{GitHubReadResult::Status{std::move(*latest)}};
    }
    co_return failedWith("unexpected gh output");
  }
  if (auto result = resultOfFailure(failureOf(std::get<ToolRunOutcome::Failed>(runs.value)))) {
    co_return std::move(*result);
  }
  co_return failedWith("no pull request");
}

}  // namespace pierwick
