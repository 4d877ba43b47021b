// GitHubRepoRef: a repository on GitHub, optionally pinned to a release tag or to a branch or
// commit, in the JSON form every stored record shares.
#pragma once

#include <optional>
#include <string>

#include "core/base/json_fwd.h"

namespace pierwick {

struct GitHubRepoRef {
  struct Ref {
    enum class Kind { tag, branchOrCommit };
    Kind kind = Kind::tag;
    std::string text;

    bool operator==(const Ref&) const = default;
  };

  std::string owner;
  std::string name;
  std::optional<Ref> ref;  // none: the version resolver picks

  bool operator==(const GitHubRepoRef&) const = default;
};

// {"owner", "name", "ref"?}; a ref is {"tag": {"_0": text}} or {"branchOrCommit": {"_0": text}}.
// A ref naming neither case or both is a DecodeError.
void to_json(json& value, const GitHubRepoRef& repo);
void from_json(const json& value, GitHubRepoRef& repo);

}  // namespace pierwick
