// GitStatusParser: git's machine-readable answers about a working copy made into a GitStatus:
// "status --porcelain=v2 --branch -z" and the one-commit log line "%H%x00%s%x00%an%x00%cI".
// Pure; never fails: lines of unknown form are passed over and invalid UTF-8 is repaired.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/git/git_status.h"

namespace pierwick::GitStatusParser {

// The status of `status`, with `lastCommit` from `log` when given and `remote` stored as it is.
GitStatus parse(std::string_view status, std::optional<std::string_view> log,
                std::optional<std::string> remote);

// The commit of a log line of four NUL-separated fields (sha, subject, author, strict ISO-8601
// committer date with "Z" or a "±hh:mm" offset and no fraction), or nothing.
std::optional<GitCommit> parseCommit(std::string_view log);

}  // namespace pierwick::GitStatusParser
