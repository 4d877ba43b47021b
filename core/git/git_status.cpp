#include "core/git/git_status.h"

#include "core/base/json.h"

namespace pierwick {

std::string GitCommit::shortSHA() const { return sha.substr(0, 7); }

std::optional<std::string> GitStatus::upstreamText() const {
  if (upstreamGone) {
    return "gone";
  }
  if (!ahead || !behind) {
    return std::nullopt;
  }
  return "↑" + std::to_string(*ahead) + " ↓" + std::to_string(*behind);
}

void to_json(json& value, const GitCommit& commit) {
  value = json{{"sha", commit.sha},
               {"subject", commit.subject},
               {"author", commit.author},
               {"date", commit.date}};
}

void from_json(const json& value, GitCommit& commit) {
  commit.sha = getRequired<std::string>(value, "sha");
  commit.subject = getRequired<std::string>(value, "subject");
  commit.author = getRequired<std::string>(value, "author");
  commit.date = getRequired<Date>(value, "date");
}

void to_json(json& value, const GitStatus& status) {
  value = json{{"branch", status.branch},       {"detached", status.detached},
               {"changed", status.changed},     {"staged", status.staged},
               {"untracked", status.untracked}, {"dirty", status.dirty},
               {"stale", status.stale},         {"upstreamGone", status.upstreamGone}};
  putOptional(value, "upstream", status.upstream);
  putOptional(value, "lastCommit", status.lastCommit);
  putOptional(value, "remote", status.remote);
  putOptional(value, "ahead", status.ahead);
  putOptional(value, "behind", status.behind);
  putOptional(value, "defaultBranch", status.defaultBranch);
}

void from_json(const json& value, GitStatus& status) {
  status.branch = getRequired<std::string>(value, "branch");
  status.detached = getRequired<bool>(value, "detached");
  status.upstream = getOptional<std::string>(value, "upstream");
  status.changed = getRequired<std::int64_t>(value, "changed");
  status.staged = getRequired<std::int64_t>(value, "staged");
  status.untracked = getRequired<std::int64_t>(value, "untracked");
  status.dirty = getRequired<std::int64_t>(value, "dirty");
  status.lastCommit = getOptional<GitCommit>(value, "lastCommit");
  status.remote = getOptional<std::string>(value, "remote");
  status.stale = getRequired<bool>(value, "stale");
  status.ahead = getOptional<std::int64_t>(value, "ahead");
  status.behind = getOptional<std::int64_t>(value, "behind");
  status.upstreamGone = getRequired<bool>(value, "upstreamGone");
  status.defaultBranch = getOptional<std::string>(value, "defaultBranch");
}

}  // namespace pierwick
