// GitStatusReader: the one way the engine and the app run git to read a project folder. Every
// run goes through GitRunner (no terminal, fixed environment, hooks and file-system monitor off,
// a time limit); a folder inside an installed GitHub app is read only under that app's sandbox,
// and not at all when the app has none. `read` gives the folder's GitStatus from four
// concurrent git runs. A plain value: copy it freely between tasks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/git/git_status.h"
#include "core/git/history_relation.h"
#include "core/process/process_launcher.h"
#include "core/process/sandbox_spec.h"
#include "core/process/tool_run.h"

namespace pierwick {

struct GitReadResult {
  struct NotRepository {
    bool operator==(const NotRepository&) const = default;
  };
  // Not installed, failed to start, or failed in some other way.
  struct GitUnavailable {
    bool operator==(const GitUnavailable&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };

  std::variant<GitStatus, NotRepository, GitUnavailable, TimedOut> value;
  bool operator==(const GitReadResult&) const = default;
};

// The commit and branch HEAD names now.
struct HeadState {
  std::optional<std::string> head;    // none without commits or outside a repository
  std::optional<std::string> branch;  // none while detached or outside a repository
  bool operator==(const HeadState&) const = default;
};

struct GitLogLine {
  std::string shortSHA;
  std::string subject;
  bool operator==(const GitLogLine&) const = default;
};

// What the installed-app folder table holds for the app containing a folder.
struct InstalledAppFolder {
  std::optional<SandboxSpec> spec;
  Environment environment;  // the app's sandbox environment
};

// The entry of the installed app whose folder holds `folder` (any spelling of the path), or
// nothing. The app passes the shared GitHubAppFolders table's lookup.
using InstalledAppLookup =
    std::function<std::optional<InstalledAppFolder>(const std::string& folder)>;

class GitStatusReader {
public:
  static constexpr const char* defaultGit = "/usr/bin/git";

  GitStatusReader(EngineClock& clock, Duration timeout, Environment environment,
                  std::string git = defaultGit, std::function<bool()> isAvailable = hasDeveloperGit,
                  InstalledAppLookup installedApps = {});

  // PATH, LC_ALL, GIT_OPTIONAL_LOCKS, GIT_PAGER, PAGER and GIT_TERMINAL_PROMPT fixed, with
  // HOME, USER, TMPDIR, DEVELOPER_DIR, GIT_CONFIG_GLOBAL and GIT_CONFIG_NOSYSTEM from `source`.
  static Environment baseEnvironment(const Environment& source);
  // "/usr/bin/git" when it is executable, else nothing.
  static std::optional<std::string> developerGit();
  // Whether git is installed, asked anew on every call.
  static bool hasDeveloperGit();

  // A reader for one sandboxed app: this one's git, time-out and availability check; its
  // environment with `appEnvironment` laid over it and XDG_CONFIG_HOME below the app's HOME.
  GitStatusReader sandboxed(SandboxSpec spec, const Environment& appEnvironment) const;

  // Runs git once in `folder`. Never throws; never asks `isAvailable`.
  asio::awaitable<ToolRunOutcome> run(std::vector<std::string> arguments, std::string folder) const;
  // The folder's state. Never throws.
  asio::awaitable<GitReadResult> read(std::string folder) const;

  // Short history questions; none throws, each falls back as its comment says.
  // The head and branch, both none outside a repository; none when git failed.
  asio::awaitable<std::optional<HeadState>> headState(std::string folder) const;
  // How HEAD relates to `baselineHead`: `rewritten` for a head that is not a full commit id or
  // no longer an ancestor; `aheadUncounted` where git cannot tell (a shallow clone, a time-out).
  asio::awaitable<HistoryRelation> historyRelation(std::string baselineHead,
                                                   std::string folder) const;
  // At most `limit` commits made since `baselineHead`, newest first; empty when git cannot say.
  asio::awaitable<std::vector<GitLogLine>> newCommits(std::string baselineHead, int limit,
                                                      std::string folder) const;
  // The first root commit git lists for HEAD, or none.
  asio::awaitable<std::optional<std::string>> rootCommit(std::string folder) const;
  // The folder's path inside its repository ("" at the top), or none.
  asio::awaitable<std::optional<std::string>> repositoryPrefix(std::string folder) const;
  // Exactly 40 or 64 lower-case hexadecimal digits.
  static bool isFullSHA(std::string_view text);

  // The branch after "origin/" in the answer of "symbolic-ref --short refs/remotes/origin/HEAD".
  static std::optional<std::string> defaultBranch(std::optional<std::string_view> output);

  bool isAvailable() const { return isAvailable_(); }
  const std::string& git() const { return git_; }
  Duration timeout() const { return timeout_; }
  const Environment& environment() const { return environment_; }
  const std::optional<SandboxSpec>& sandbox() const { return sandbox_; }
  const InstalledAppLookup& installedApps() const { return installedApps_; }
  EngineClock& clock() const { return *clock_; }

private:
  // The run's output decoded and trimmed when it finished; none otherwise.
  asio::awaitable<std::optional<std::string>> output(std::vector<std::string> arguments,
                                                     std::string folder) const;

  EngineClock* clock_;  // the engine's; outlives every reader
  Duration timeout_;
  Environment environment_;
  std::string git_;
  std::function<bool()> isAvailable_;
  InstalledAppLookup installedApps_;
  std::optional<SandboxSpec> sandbox_;
};

}  // namespace pierwick
