// FetchSetup: what the git fetcher learns about a repository before it fetches: the common git
// folder (the fetch queue's key, one for all worktrees), the current branch, the remote to fetch,
// the repository's own SSH command, and when its FETCH_HEAD files were last written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct FetchSetup {
  std::string commonDir;  // absolute, standardised
  std::optional<std::string> branch;
  std::optional<std::string> remote;      // none: nothing to fetch
  std::optional<std::string> sshCommand;  // core.sshCommand, when not empty
  std::vector<Date> fetchHeadDates;       // of the FETCH_HEAD files that exist, at most two

  using ModificationDate = std::function<std::optional<Date>(const std::string& path)>;

  // From the output of "rev-parse --path-format=absolute --git-common-dir --git-path FETCH_HEAD
  // --symbolic-full-name HEAD" and of "config --list -z"; none when the first is not of that
  // form.
  static std::optional<FetchSetup> read(std::string_view revParse, std::string_view config,
                                        const ModificationDate& modificationDate);
  // The remote to fetch among `remoteNames` (one per line): the branch's configured remote when
  // it is known and no option, else "origin" when it exists.
  static std::optional<std::string> chooseRemote(std::string_view remoteNames,
                                                 const std::optional<std::string>& configured);
  // The file's modification date, or none when it cannot be read.
  static std::optional<Date> modificationDate(const std::string& path);

  bool operator==(const FetchSetup&) const = default;
};

}  // namespace pierwick
