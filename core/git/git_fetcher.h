// GitFetcher: one background "git fetch" of a project folder that never asks the user anything:
// no terminal, every credential and SSH prompt off, SSH in batch mode unless the user chose an
// SSH command, under a time limit, through the shared FetchQueue keyed by the repository's common
// git folder. Failures come back as FetchErrors. Installed GitHub apps' folders are never fetched
// here. An immutable value; copies share the queue.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/duration.h"
#include "core/git/fetch_error.h"
#include "core/git/fetch_queue.h"
#include "core/git/fetch_setup.h"
#include "core/git/git_status_reader.h"

namespace pierwick {

struct FetchResult {
  struct Failed {
    FetchError error;
    bool operator==(const Failed&) const = default;
  };
  struct Fetched {
    bool operator==(const Fetched&) const = default;
  };
  // Nothing to fetch: not a local git project of the user's, git not usable, or no remote.
  struct Skipped {
    bool operator==(const Skipped&) const = default;
  };
  // Called off before git started.
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };

  std::variant<Failed, Fetched, Skipped, Cancelled> value;
  bool operator==(const FetchResult&) const = default;
};

class GitFetcher {
public:
  static constexpr Duration defaultTimeout = Duration::seconds(30);
  static constexpr const char* searchPath =
      "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/home/linuxbrew/.linuxbrew/bin";
  // The output comes from the network: bounded.
  static constexpr std::size_t outputLimit = std::size_t{8} << 20;

  // `reader` answers the setup queries and gives the git path, the availability check and the
  // installed apps' folders; `environment` is the whole environment of the fetch process.
  GitFetcher(GitStatusReader reader, Environment environment, Duration timeout, FetchQueue& queue);
  // The app's fetcher: git "/usr/bin/git" with a 3 s reader over the process's environment.
  static GitFetcher forProcess(EngineClock& clock, const Environment& processEnvironment,
                               Duration timeout, FetchQueue& queue,
                               InstalledAppLookup installedApps);

  // The base environment with the search path, every prompt off, and the user's SSH agent and
  // SSH command passed through.
  static Environment environment(const Environment& processEnvironment);
  // The batch-mode SSH command to force, unless the user chose one in `environment` or the
  // repository's core.sshCommand.
  static std::optional<std::string> sshCommandOverride(
      const Environment& environment, const std::optional<std::string>& sshCommand);
  static std::vector<std::string> fetchArguments(const std::string& git, const std::string& folder,
                                                 const std::string& remote);

  // Called after a slot was granted, just before git starts; false calls the fetch off.
  using Admit = std::function<asio::awaitable<bool>()>;
  // Never throws.
  asio::awaitable<FetchResult> fetch(std::string folder, Admit admit = {}) const;
  // The newest FETCH_HEAD date of the folder's repository, or none.
  asio::awaitable<std::optional<Date>> lastFetchDate(std::string folder) const;
  asio::awaitable<std::optional<FetchSetup>> loadSetup(std::string folder) const;

private:
  // An installed GitHub app's folder, or one outside any repository: nothing to fetch.
  bool isOutOfReach(const std::string& folder) const;
  asio::awaitable<FetchResult> runFetch(std::vector<std::string> arguments, std::string folder,
                                        Environment environment, Admit admit) const;

  GitStatusReader reader_;
  Environment environment_;
  Duration timeout_;
  FetchQueue* queue_;  // process-wide; outlives every fetcher
};

}  // namespace pierwick
