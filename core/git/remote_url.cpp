#include "core/git/remote_url.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/base/text_trim.h"
#include "core/config/url_reference.h"
#include "core/git/git_text.h"

namespace pierwick {
namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(end + 1);
  }
}

bool hasEmptyPiece(const std::vector<std::string_view>& pieces) {
  for (const std::string_view piece : pieces) {
    if (piece.empty()) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> validURL(std::string text) {
  const std::optional<URLReference> reference = URLReference::parse(text);
  if (!reference || !reference->scheme || !reference->host) {
    return std::nullopt;
  }
  return text;
}

// RFC 3986's pchar without the percent sign: what a path segment keeps as it is.
bool isSegmentCharacter(unsigned char byte) {
  constexpr std::string_view marks = "-._~!$&'()*+,;=:@";
  return std::isalnum(byte) != 0 || marks.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Each "/"-separated piece percent-encoded on its own, so the branch's "/" stay separators.
std::string encodedBranch(std::string_view branch) {
  std::string encoded;
  for (const unsigned char byte : branch) {
    if (byte == '/' || isSegmentCharacter(byte)) {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

bool isSchemeCharacter(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '+' ||
         character == '.' || character == '-';
}

bool endsUserInformation(char character) {
  return character == '/' || character == '\'' || character == '"' ||
         std::isspace(static_cast<unsigned char>(character)) != 0;
}

// Where the user information of a URL whose scheme starts at `start` ends (at its last "@"
// before "/", whitespace or a quotation mark), or npos when there is no such URL there.
std::size_t userInformationEnd(std::string_view text, std::size_t start, std::size_t& schemeEnd) {
  if (std::isalpha(static_cast<unsigned char>(text[start])) == 0) {
    return std::string_view::npos;
  }
  std::size_t position = start + 1;
  while (position < text.size() && isSchemeCharacter(text[position])) {
    ++position;
  }
  if (text.substr(position, 3) != "://") {
    return std::string_view::npos;
  }
  schemeEnd = position + 3;
  std::size_t runEnd = schemeEnd;
  while (runEnd < text.size() && !endsUserInformation(text[runEnd])) {
    ++runEnd;
  }
  const std::size_t at = text.substr(0, runEnd).rfind('@');
  return at != std::string_view::npos && at > schemeEnd ? at : std::string_view::npos;
}

}  // namespace

std::string RemoteURL::parse(std::string_view address) {
  std::string normalised(gitText::trimmedOfWhitespace(address));
  const std::size_t schemeEnd = normalised.find("://");
  if (schemeEnd != std::string::npos) {
    const std::string_view rest = std::string_view(normalised).substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    authority = authority.substr(0, authority.find(':'));
    normalised = std::string(authority) + std::string(path);
  } else if (!normalised.starts_with('/') && normalised.find(':') != std::string::npos) {
    const std::size_t colon = normalised.find(':');
    std::string_view before = std::string_view(normalised).substr(0, colon);
    if (before.find('/') == std::string_view::npos) {
      if (const std::size_t at = before.rfind('@'); at != std::string_view::npos) {
        before.remove_prefix(at + 1);
      }
      normalised = std::string(before) + "/" + normalised.substr(colon + 1);
    }
  }
  while (normalised.ends_with('/')) {
    normalised.pop_back();
  }
  if (normalised.ends_with(".git")) {
    normalised.resize(normalised.size() - 4);
  }
  return normalised;
}

std::optional<std::string> RemoteURL::webURL(std::string_view remote) {
  if (remote.starts_with('/')) {
    return std::nullopt;
  }
  for (const std::string_view piece : splitKeepingEmpty(remote, '/')) {
    if (!piece.empty()) {
      if (piece.find('.') == std::string_view::npos) {
        return std::nullopt;
      }
      return validURL("https://" + std::string(remote));
    }
  }
  return std::nullopt;
}

std::string RemoteURL::strippingCredentials(std::string_view text) {
  std::string stripped;
  std::size_t copied = 0;
  for (std::size_t start = 0; start < text.size(); ++start) {
    std::size_t schemeEnd = 0;
    const std::size_t at = userInformationEnd(text, start, schemeEnd);
    if (at == std::string_view::npos) {
      continue;
    }
    stripped += text.substr(copied, schemeEnd - copied);
    copied = at + 1;
    start = at;
  }
  stripped += text.substr(copied);
  return stripped;
}

std::optional<RemotePath> RemotePath::parse(std::string_view remote) {
  const std::size_t slash = remote.find('/');
  if (remote.starts_with('/') || slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string host = asciiLowercased(remote.substr(0, slash));
  const std::string_view path = remote.substr(slash + 1);
  const std::vector<std::string_view> labels = splitKeepingEmpty(host, '.');
  const std::vector<std::string_view> segments = splitKeepingEmpty(path, '/');
  if (labels.size() < 2 || hasEmptyPiece(labels) || segments.size() < 2 ||
      hasEmptyPiece(segments)) {
    return std::nullopt;
  }
  return RemotePath{host, std::string(path)};
}

std::string_view remoteHostText(RemoteHost host) {
  switch (host) {
    case RemoteHost::github:
      return "github";
    case RemoteHost::gitlab:
      return "gitlab";
    case RemoteHost::bitbucket:
      return "bitbucket";
    case RemoteHost::other:
      return "other";
  }
  return "other";
}

std::optional<RemoteHost> remoteHostFromText(std::string_view text) {
  for (const RemoteHost host :
       {RemoteHost::github, RemoteHost::gitlab, RemoteHost::bitbucket, RemoteHost::other}) {
    if (remoteHostText(host) == text) {
      return host;
    }
  }
  return std::nullopt;
}

void to_json(json& value, const RemoteHost& host) { value = remoteHostText(host); }

void from_json(const json& value, RemoteHost& host) {
  const std::optional<RemoteHost> decoded =
      value.is_string() ? remoteHostFromText(value.get<std::string>()) : std::nullopt;
  if (!decoded) {
    throw DecodeError("unknown remote host kind");
  }
  host = *decoded;
}

std::optional<RemoteLinks> RemoteLinks::make(std::string_view remote,
                                             const std::optional<std::string>& branch,
                                             const std::set<std::string>& extraGitHubHosts) {
  const std::optional<RemotePath> split = RemotePath::parse(remote);
  if (!split) {
    return std::nullopt;
  }
  const std::string repositoryText = "https://" + split->host + "/" + split->path;
  const std::optional<std::string> repository = validURL(repositoryText);
  if (!repository) {
    return std::nullopt;
  }
  const std::optional<std::string> encoded =
      branch && !gitText::trimmedOfWhitespace(*branch).empty()
          ? std::optional(encodedBranch(*branch))
          : std::nullopt;
  const auto link = [&repositoryText](std::string_view suffix) {
    return validURL(repositoryText + std::string(suffix));
  };
  const auto branchLink = [&encoded, &link](std::string_view prefix, std::string_view suffix) {
    return encoded ? link(std::string(prefix) + *encoded + std::string(suffix)) : std::nullopt;
  };

  bool listedGitHub = false;
  for (const std::string& extra : extraGitHubHosts) {
    listedGitHub = listedGitHub || asciiLowercased(extra) == split->host;
  }
  RemoteLinks links;
  links.repository = *repository;
  if (split->host == "github.com" || listedGitHub) {
    links.host = RemoteHost::github;
    links.hostName = "GitHub";
    links.pullRequests = link("/pulls");
    links.ci = link("/actions");
    links.branch = branchLink("/tree/", "");
    links.createPullRequest = branchLink("/compare/", "?expand=1");
  } else if (split->host == "gitlab.com") {
    links.host = RemoteHost::gitlab;
    links.hostName = "GitLab";
    links.pullRequests = link("/-/merge_requests");
    links.ci = link("/-/pipelines");
    links.branch = branchLink("/-/tree/", "");
  } else if (split->host == "bitbucket.org") {
    links.host = RemoteHost::bitbucket;
    links.hostName = "Bitbucket";
    links.pullRequests = link("/pull-requests");
    links.ci = link("/pipelines");
    links.branch = branchLink("/src/", "");
  } else {
    links.hostName = split->host;
  }
  return links;
}

}  // namespace pierwick
