// FileRule and the small pieces every sandbox rule is built from: the rule record the policy
// produces (sandbox_policy.h) and the profile renders (sandbox_profile.h), the text helpers
// regexEscaped and ancestorFolders, and liesIn. The user's real home folder, which the policy,
// the protected-location classifier and the self-check must all agree on, is accountHomeFolder
// (core/platform/user_account.h).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pierwick {

struct FileRule {
  enum class Operation { read, write, metadata };

  struct Subpath {
    std::string path;
    bool operator==(const Subpath&) const = default;
  };
  struct Literal {
    std::string path;
    bool operator==(const Literal&) const = default;
  };
  struct Regex {
    std::string pattern;  // written into the profile unchanged
    bool operator==(const Regex&) const = default;
  };
  using Matcher = std::variant<Subpath, Literal, Regex>;

  bool allow = true;
  std::set<Operation> operations;
  std::vector<Matcher> matchers;
  std::optional<std::string> comment;

  bool operator==(const FileRule&) const = default;
};

// `text` with a backslash before each of . ^ $ * + ? ( ) [ ] { } | and backslash. Only ASCII
// characters are escaped, so a multi-byte character is never split.
std::string regexEscaped(std::string_view text);

// Every proper ancestor folder of every path, without "/" and without the paths themselves, each
// once, in ascending text order.
std::vector<std::string> ancestorFolders(const std::vector<std::string>& paths);

// True when `path` equals `folder` or lies below it; a bare text prefix never counts.
bool liesIn(std::string_view path, std::string_view folder);

}  // namespace pierwick
