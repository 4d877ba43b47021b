// GitHubStatusParser: what gh prints about a branch made into a GitHubStatus: the pull-request
// list and the latest push workflow run, the roll-up of their checks, and why a gh run failed.
// Pure; the REST client shares the roll-up rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/github/github_status.h"

namespace pierwick {

// Why a gh run failed.
struct GitHubFailure {
  struct Other {
    std::string message;  // one line for the user
    bool operator==(const Other&) const = default;
  };
  struct NoPullRequest {
    bool operator==(const NoPullRequest&) const = default;
  };
  struct NotLoggedIn {
    bool operator==(const NotLoggedIn&) const = default;
  };
  struct NoAccess {
    bool operator==(const NoAccess&) const = default;
  };
  struct RateLimited {
    bool operator==(const RateLimited&) const = default;
  };

  std::variant<Other, NoPullRequest, NotLoggedIn, NoAccess, RateLimited> value;
  bool operator==(const GitHubFailure&) const = default;
};

namespace GitHubStatusParser {

// One entry of a status-check roll-up: a check run or a commit status ("StatusContext").
struct CheckJSON {
  std::optional<std::string> typename_;  // "__typename"
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> state;
};

// The roll-up of a list longer than this may have been cut off.
inline constexpr std::size_t completeListLimit = 100;

struct PullRequestLookup {
  struct Found {
    GitHubStatus status;
  };
  struct None {};
  struct Unparseable {};
  std::variant<Found, None, Unparseable> value;
};

// The first pull request of the list not opened from another repository.
PullRequestLookup pullRequest(std::string_view output, Date now);
// The status of the first run listed, with no checks for an empty list; none when unreadable.
std::optional<GitHubStatus> latestRun(std::string_view output, Date now);
CheckRollup checkRollup(const std::vector<CheckJSON>& checks);
CheckRollup runRollup(const std::optional<std::string>& status,
                      const std::optional<std::string>& conclusion);
GitHubFailure failure(std::string_view output);

}  // namespace GitHubStatusParser

}  // namespace pierwick
