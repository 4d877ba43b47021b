#include "core/git/git_fetcher.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <asio/this_coro.hpp>

#include "core/base/task.h"
#include "core/git/git_branch.h"
#include "core/logs/styled_line.h"
#include "core/process/tool_run.h"

namespace pierwick {
namespace {

const std::vector<std::string> revParseQuery = {"rev-parse",
                                                "--path-format=absolute",
                                                "--git-common-dir",
                                                "--git-path",
                                                "FETCH_HEAD",
                                                "--symbolic-full-name",
                                                "HEAD"};
const std::vector<std::string> configQuery = {"config", "--list", "-z"};

FetchResult failedWith(FetchError error) { return {FetchResult::Failed{std::move(error)}}; }

// The rev-parse text of a finished query, or of one that failed after naming HEAD last (git
// exits non-zero on a branch without commits yet).
std::optional<std::string> revParseText(const ToolRunOutcome& outcome) {
  if (const auto* finished = std::get_if<ToolRunOutcome::Finished>(&outcome.value)) {
    return decodeUTF8Lossy(finished->output);
  }
  const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value);
  if (failed == nullptr) {
    return std::nullopt;
  }
  std::string_view output = failed->output;
  while (output.ends_with('\n')) {
    output.remove_suffix(1);
  }
  const std::size_t lastBreak = output.rfind('\n');
  const std::string_view last =
      lastBreak == std::string_view::npos ? output : output.substr(lastBreak + 1);
  if (last != "HEAD") {
    return std::nullopt;
  }
  return decodeUTF8Lossy(failed->output);
}

bool isCancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

GitFetcher::GitFetcher(GitStatusReader reader, Environment environment, Duration timeout,
                       FetchQueue& queue)
    : reader_(std::move(reader)),
      environment_(std::move(environment)),
      timeout_(timeout),
      queue_(&queue) {}

GitFetcher GitFetcher::forProcess(EngineClock& clock, const Environment& processEnvironment,
                                  Duration timeout, FetchQueue& queue,
                                  InstalledAppLookup installedApps) {
  GitStatusReader reader(
      clock, Duration::seconds(3), GitStatusReader::baseEnvironment(processEnvironment),
      GitStatusReader::defaultGit, GitStatusReader::hasDeveloperGit, std::move(installedApps));
  return GitFetcher(std::move(reader), environment(processEnvironment), timeout, queue);
}

Environment GitFetcher::environment(const Environment& processEnvironment) {
  Environment fetchEnvironment = GitStatusReader::baseEnvironment(processEnvironment);
  fetchEnvironment["PATH"] = searchPath;
  fetchEnvironment["GIT_TERMINAL_PROMPT"] = "0";
  fetchEnvironment["GIT_ASKPASS"] = "/usr/bin/true";
  fetchEnvironment["SSH_ASKPASS"] = "/usr/bin/true";
  fetchEnvironment["SSH_ASKPASS_REQUIRE"] = "never";
  fetchEnvironment["GCM_INTERACTIVE"] = "never";
  constexpr std::array<std::string_view, 3> passed = {"SSH_AUTH_SOCK", "GIT_SSH_COMMAND",
                                                      "GIT_SSH"};
  for (const std::string_view name : passed) {
    if (const auto found = processEnvironment.find(std::string(name));
        found != processEnvironment.end()) {
      fetchEnvironment[found->first] = found->second;
    }
  }
  return fetchEnvironment;
}

std::optional<std::string> GitFetcher::sshCommandOverride(
    const Environment& environment, const std::optional<std::string>& sshCommand) {
  if (environment.contains("GIT_SSH_COMMAND") || environment.contains("GIT_SSH") ||
      (sshCommand && !sshCommand->empty())) {
    return std::nullopt;
  }
  return "ssh -o BatchMode=yes -o ConnectTimeout=10";
}

std::vector<std::string> GitFetcher::fetchArguments(const std::string& git,
                                                    const std::string& folder,
                                                    const std::string& remote) {
  return {git,         "--no-pager",
          "-c",        "core.fsmonitor=false",
          "-c",        "core.hooksPath=/dev/null",
          "-c",        "credential.interactive=never",
          "-C",        folder,
          "fetch",     "--prune",
          "--no-tags", "--no-recurse-submodules",
          "--quiet",   "--",
          remote};
}

bool GitFetcher::isOutOfReach(const std::string& folder) const {
  if (reader_.installedApps() && reader_.installedApps()(folder)) {
    return true;
  }
  return !GitBranch::isInsideRepository(folder);
}

asio::awaitable<std::optional<FetchSetup>> GitFetcher::loadSetup(std::string folder) const {
  const auto executor = co_await asio::this_coro::executor;
  const Task<ToolRunOutcome> revParseRun(executor, reader_.run(revParseQuery, folder));
  const Task<ToolRunOutcome> configRun(executor, reader_.run(configQuery, folder));
  const std::optional<std::string> revParse = revParseText(co_await revParseRun.result());
  if (!revParse) {
    configRun.cancel();
  }
  const ToolRunOutcome config = co_await configRun.result();
  const auto* finished = std::get_if<ToolRunOutcome::Finished>(&config.value);
  if (!revParse || finished == nullptr) {
    co_return std::nullopt;
  }
  co_return FetchSetup::read(*revParse, finished->output, FetchSetup::modificationDate);
}

asio::awaitable<FetchResult> GitFetcher::fetch(std::string folder, Admit admit) const {
  if (isOutOfReach(folder) || !reader_.isAvailable()) {
    co_return FetchResult{FetchResult::Skipped{}};
  }
  const std::optional<FetchSetup> setup = co_await loadSetup(folder);
  if (!setup) {
    co_return failedWith({FetchError::Other{"Couldn't read the repository's remotes"}});
  }
  if (!setup->remote) {
    co_return FetchResult{FetchResult::Skipped{}};
  }
  Environment fetchEnvironment = environment_;
  if (auto ssh = sshCommandOverride(fetchEnvironment, setup->sshCommand)) {
    fetchEnvironment["GIT_SSH_COMMAND"] = std::move(*ssh);
  }
  std::vector<std::string> arguments = fetchArguments(reader_.git(), folder, *setup->remote);
  auto work = [this, &arguments, &folder, &fetchEnvironment, &admit] {
    return runFetch(std::move(arguments), std::move(folder), std::move(fetchEnvironment),
                    std::move(admit));
  };
  FetchResult cancelled{FetchResult::Cancelled{}};
  co_return co_await queue_->run(setup->commonDir, std::move(cancelled), std::move(work));
}

asio::awaitable<FetchResult> GitFetcher::runFetch(std::vector<std::string> arguments,
                                                  std::string folder, Environment environment,
                                                  Admit admit) const {
  bool admitted = true;
  if (admit) {
    try {
      admitted = co_await admit();
    } catch (...) {
      admitted = false;
    }
  }
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (!admitted || isCancelled(cancellation)) {
    co_return FetchResult{FetchResult::Cancelled{}};
  }
  const ToolRun tools(reader_.clock());
  const ToolRunOutcome outcome =
      co_await tools.run(std::move(arguments), std::move(folder), std::move(environment), timeout_,
                         true, std::nullopt, outputLimit);
  if (std::holds_alternative<ToolRunOutcome::Finished>(outcome.value)) {
    co_return FetchResult{FetchResult::Fetched{}};
  }
  if (const auto* failed = std::get_if<ToolRunOutcome::Failed>(&outcome.value)) {
    co_return failedWith(FetchErrorClassifier::classify(decodeUTF8Lossy(failed->output)));
  }
  co_return failedWith({FetchError::Timeout{}});
}

asio::awaitable<std::optional<Date>> GitFetcher::lastFetchDate(std::string folder) const {
  if (isOutOfReach(folder)) {
    co_return std::nullopt;
  }
  const std::optional<FetchSetup> setup = co_await loadSetup(folder);
  if (!setup || setup->fetchHeadDates.empty()) {
    co_return std::nullopt;
  }
  co_return *std::max_element(setup->fetchHeadDates.begin(), setup->fetchHeadDates.end());
}

}  // namespace pierwick
