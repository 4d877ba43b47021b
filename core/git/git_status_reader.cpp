#include "core/git/git_status_reader.h"

#include <unistd.h>

#include <asio/this_coro.hpp>

#include "core/base/task.h"
#include "core/git/git_branch.h"
#include "core/git/git_runner.h"
#include "core/git/git_status_parser.h"
#include "core/git/git_text.h"
#include "core/git/remote_url.h"
#include "core/logs/styled_line.h"

namespace pierwick {
namespace {

const std::vector<std::string> statusQuery = {"status", "--porcelain=v2", "--branch", "-z"};
const std::vector<std::string> lastCommitQuery = {"log", "-1", "--format=%H%x00%s%x00%an%x00%cI"};
const std::vector<std::string> remoteQuery = {"remote", "get-url", "origin"};
const std::vector<std::string> defaultBranchQuery = {"symbolic-ref", "-q", "--short",
                                                     "refs/remotes/origin/HEAD"};

bool timedOut(const ToolRunOutcome& outcome) {
  return std::holds_alternative<ToolRunOutcome::TimedOut>(outcome.value);
}

const std::string* finishedOutput(const ToolRunOutcome& outcome) {
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value);
  return finished == nullptr ? nullptr : &finished->output;
}

std::optional<std::string> remoteOf(const ToolRunOutcome& outcome) {
  const std::string* output = finishedOutput(outcome);
  if (output == nullptr) {
    return std::nullopt;
  }
  const std::string decoded = decodeUTF8Lossy(*output);
  const std::string_view text = gitText::trimmedOfWhitespace(decoded);
  if (text.empty()) {
    return std::nullopt;
  }
  return RemoteURL::parse(text);
}

}  // namespace

GitStatusReader::GitStatusReader(EngineClock& clock, Duration timeout, Environment environment,
                                 std::string git, std::function<bool()> isAvailable,
                                 InstalledAppLookup installedApps)
    : clock_(&clock),
      timeout_(timeout),
      environment_(std::move(environment)),
      git_(std::move(git)),
      isAvailable_(std::move(isAvailable)),
      installedApps_(std::move(installedApps)) {}

Environment GitStatusReader::baseEnvironment(const Environment& source) {
  return GitRunner::baseEnvironment(source);
}

std::optional<std::string> GitStatusReader::developerGit() {
  if (::access(defaultGit, X_OK) != 0) {
    return std::nullopt;
  }
  return defaultGit;
}

bool GitStatusReader::hasDeveloperGit() { return developerGit().has_value(); }

GitStatusReader GitStatusReader::sandboxed(SandboxSpec spec,
                                           const Environment& appEnvironment) const {
  GitStatusReader confined = *this;
  if (confined.git_ == defaultGit) {
    confined.git_ = developerGit().value_or(defaultGit);
  }
  for (const auto& [name, value] : appEnvironment) {
    confined.environment_[name] = value;
  }
  if (const auto home = appEnvironment.find("HOME"); home != appEnvironment.end()) {
    confined.environment_["XDG_CONFIG_HOME"] = home->second + "/.config";
  } else {
    confined.environment_.erase("XDG_CONFIG_HOME");
  }
  confined.sandbox_ = std::move(spec);
  return confined;
}

asio::awaitable<ToolRunOutcome> GitStatusReader::run(std::vector<std::string> arguments,
                                                     std::string folder) const {
  if (!sandbox_ && installedApps_) {
    if (const std::optional<InstalledAppFolder> app = installedApps_(folder)) {
      // An installed app's repository is never read outside its sandbox.
      if (!app->spec) {
        co_return ToolRunOutcome::failed(std::nullopt, "");
      }
      const GitStatusReader confined = sandboxed(*app->spec, app->environment);
      co_return co_await confined.run(std::move(arguments), std::move(folder));
    }
  }
  const GitRunner runner(*clock_, timeout_, environment_, sandbox_, git_);
  co_return co_await runner.run(std::move(arguments), std::move(folder));
}

asio::awaitable<GitReadResult> GitStatusReader::read(std::string folder) const {
  if (!GitBranch::isInsideRepository(folder)) {
    co_return GitReadResult{GitReadResult::NotRepository{}};
  }
  if (!isAvailable_()) {
    co_return GitReadResult{GitReadResult::GitUnavailable{}};
  }
  const auto executor = co_await asio::this_coro::executor;
  const Task<ToolRunOutcome> statusRun(executor, run(statusQuery, folder));
  const Task<ToolRunOutcome> lastCommitRun(executor, run(lastCommitQuery, folder));
  const Task<ToolRunOutcome> remoteRun(executor, run(remoteQuery, folder));
  const Task<ToolRunOutcome> defaultBranchRun(executor, run(defaultBranchQuery, folder));
  const ToolRunOutcome status = co_await statusRun.result();
  const ToolRunOutcome lastCommit = co_await lastCommitRun.result();
  const ToolRunOutcome remote = co_await remoteRun.result();
  const ToolRunOutcome defaultBranchOutcome = co_await defaultBranchRun.result();

  if (const auto* failed = std::get_if<ToolRunOutcome::Failed>(&status.value)) {
    if (failed->code == 128) {
      co_return GitReadResult{GitReadResult::NotRepository{}};
    }
    co_return GitReadResult{GitReadResult::GitUnavailable{}};
  }
  if (timedOut(status) || timedOut(lastCommit) || timedOut(remote)) {
    co_return GitReadResult{GitReadResult::TimedOut{}};
  }
  const std::string* log = finishedOutput(lastCommit);
  GitStatus parsed = GitStatusParser::parse(
      *finishedOutput(status),
      log == nullptr ? std::nullopt : std::optional<std::string_view>(*log), remoteOf(remote));
  const std::string* defaultBranchOutput = finishedOutput(defaultBranchOutcome);
  parsed.defaultBranch =
      defaultBranchOutput == nullptr ? std::nullopt : defaultBranch(*defaultBranchOutput);
  co_return GitReadResult{std::move(parsed)};
}

std::optional<std::string> GitStatusReader::defaultBranch(std::optional<std::string_view> output) {
  if (!output) {
    return std::nullopt;
  }
  const std::string decoded = decodeUTF8Lossy(*output);
  const std::string_view text = gitText::trimmedOfWhitespace(decoded);
  constexpr std::string_view prefix = "origin/";
  if (!text.starts_with(prefix) || text.size() == prefix.size()) {
    return std::nullopt;
  }
  return std::string(text.substr(prefix.size()));
}

}  // namespace pierwick
