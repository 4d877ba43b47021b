// Git remotes in the one form the engine compares, stores and shows them: host and path joined
// by "/", without scheme, user, password, port, trailing "/" or ".git", so that the https, ssh
// and scp-like addresses of one repository read the same. From that form come the web links of
// the hosting service. All pure.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

namespace RemoteURL {

// The normalised form of an address as git prints it (surrounding whitespace allowed). Never
// fails: a text of no known form comes back trimmed, without trailing "/" and ".git". A local
// path stays a path; letter case is kept.
std::string parse(std::string_view address);

// "https://" and the remote, when its first component is a host name with a dot and the text
// makes a valid URL; nothing for a local path.
std::optional<std::string> webURL(std::string_view remote);

// `text` with the user information (names, passwords, tokens) of every URL in it removed.
std::string strippingCredentials(std::string_view text);

}  // namespace RemoteURL

// A normalised remote split into its host and its path of two or more segments.
struct RemotePath {
  std::string host;  // lower-cased; two or more labels
  std::string path;  // "owner/repository" or "group/subgroup/repository", case kept

  // Nothing for a local path, a host without a dot, or a path with fewer than two segments or
  // an empty one.
  static std::optional<RemotePath> parse(std::string_view remote);
  bool operator==(const RemotePath&) const = default;
};

enum class RemoteHost { github, gitlab, bitbucket, other };

// "github", "gitlab", "bitbucket", "other": the case's name, its stored form.
std::string_view remoteHostText(RemoteHost host);
std::optional<RemoteHost> remoteHostFromText(std::string_view text);
void to_json(json& value, const RemoteHost& host);
void from_json(const json& value, RemoteHost& host);

// The web pages of a repository on its hosting service.
struct RemoteLinks {
  RemoteHost host = RemoteHost::other;
  std::string hostName;  // "GitHub", "GitLab", "Bitbucket", or the host itself
  std::string repository;
  std::optional<std::string> pullRequests;  // merge requests on GitLab
  std::optional<std::string> ci;
  std::optional<std::string> branch;             // only with a branch
  std::optional<std::string> createPullRequest;  // only with a branch, on GitHub

  // The links of a normalised remote, or nothing when it does not split into a RemotePath.
  // `branch` counts when it is not blank; its "/" stay path separators and everything outside
  // a path segment's characters is percent-encoded. `extraGitHubHosts` are self-hosted GitHub
  // servers, in any letter case.
  static std::optional<RemoteLinks> make(std::string_view remote,
                                         const std::optional<std::string>& branch,
                                         const std::set<std::string>& extraGitHubHosts);
  bool operator==(const RemoteLinks&) const = default;
};

}  // namespace pierwick
