#include "core/github/github_repo_ref.h"

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::string_view tagCase = "tag";
constexpr std::string_view branchOrCommitCase = "branchOrCommit";

json encodeRef(const GitHubRepoRef::Ref& ref) {
  const std::string_view name =
      ref.kind == GitHubRepoRef::Ref::Kind::tag ? tagCase : branchOrCommitCase;
  return encodeCase(name, json{{"_0", ref.text}});
}

GitHubRepoRef::Ref decodeRef(const json& value) {
  const auto [name, payload] = decodeCase(value, {tagCase, branchOrCommitCase});
  const auto kind =
      name == tagCase ? GitHubRepoRef::Ref::Kind::tag : GitHubRepoRef::Ref::Kind::branchOrCommit;
  return GitHubRepoRef::Ref{kind, getRequired<std::string>(payload, "_0")};
}

}  // namespace

void to_json(json& value, const GitHubRepoRef& repo) {
  value = json{{"owner", repo.owner}, {"name", repo.name}};
  if (repo.ref) {
    value["ref"] = encodeRef(*repo.ref);
  }
}

void from_json(const json& value, GitHubRepoRef& repo) {
  repo.owner = getRequired<std::string>(value, "owner");
  repo.name = getRequired<std::string>(value, "name");
  const auto ref = value.find("ref");
  repo.ref = ref == value.end() || ref->is_null() ? std::nullopt : std::optional(decodeRef(*ref));
}

}  // namespace pierwick
