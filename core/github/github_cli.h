// GitHubCLI: the GitHub command-line tool gh run without a terminal, prompts or update checks,
// under a time limit: whether the user is signed in, the user's token for a host, and the pull
// request and checks of a branch. The token is a credential: it goes to its caller only, never
// into a log, event or error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/github/github_status.h"
#include "core/process/process_launcher.h"
#include "core/process/tool_run.h"

namespace pierwick {

struct GitHubReadResult {
  struct Status {
    GitHubStatus status;
    bool operator==(const Status&) const = default;
  };
  struct RateLimited {
    std::optional<Date> until;  // gh never tells it
    bool operator==(const RateLimited&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct NotLoggedIn {
    bool operator==(const NotLoggedIn&) const = default;
  };
  struct NoAccess {
    bool operator==(const NoAccess&) const = default;
  };

  std::variant<Status, RateLimited, Failed, NotLoggedIn, NoAccess> value;
  bool operator==(const GitHubReadResult&) const = default;
};

class GitHubCLI {
public:
  static constexpr Duration defaultTimeout = Duration::seconds(10);
  static constexpr const char* publicHost = "github.com";
  // gh's output comes from the network: bounded.
  static constexpr std::size_t outputLimit = std::size_t{8} << 20;
  static const std::vector<std::string>& candidatePaths();

  // Asks the user's login shell where a tool is (the shell's path, its environment, a limit).
  using ShellLocator = std::function<asio::awaitable<std::optional<std::string>>(
      std::optional<std::string> shell, Environment environment, Duration limit)>;

  GitHubCLI(EngineClock& clock, std::string path, Environment environment,
            Duration timeout = defaultTimeout);

  // The first executable candidate; else, with a shell locator, its answer when it is an
  // absolute path to an executable file.
  static asio::awaitable<std::optional<std::string>> locate(std::optional<std::string> shell,
                                                            Environment environment,
                                                            std::vector<std::string> candidates,
                                                            ShellLocator shellLocator);
  // The git base environment with prompts, colour and update checks off, and gh's own
  // configuration and token variables passed through.
  static Environment environment(const Environment& source);

  // Runs gh in HOME, or "/" without it. Never throws.
  asio::awaitable<ToolRunOutcome> run(std::vector<std::string> arguments, bool includeStderr) const;
  asio::awaitable<std::optional<std::string>> token(std::string hostname) const;
  asio::awaitable<bool> isLoggedIn(std::string hostname) const;
  // `remote` is host/owner/name as GitStatus carries it.
  asio::awaitable<GitHubReadResult> status(std::string remote, std::string branch, Date now) const;

private:
  ToolRun tools_;
  std::string path_;
  Environment environment_;
  Duration timeout_;
};

}  // namespace pierwick
