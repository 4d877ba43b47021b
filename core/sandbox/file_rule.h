// FileRule and the small pieces every sandbox rule is built from: the rule record the policy
// produces (sandbox_policy.h) and the profile renders (sandbox_profile.h), and the text helper
// ancestorFolders. Folder containment (liesIn), path patterns and their escaping (regexEscaped)
// come from the sandbox-rules library that the spawn helper links too, so that both read every
// rule alike. The user's real home folder, which the policy, the protected-location classifier
// and the self-check must all agree on, is accountHomeFolder (core/platform/user_account.h).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "spawn-helper/rules/path_containment.h"
#include "spawn-helper/rules/path_pattern.h"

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
  // A path pattern of the forms sandbox::PathPattern accepts, compiled once when it is made.
  class Regex {
  public:
    // Throws std::invalid_argument for a pattern outside those forms: the spawn helper would
    // refuse the whole profile.
    explicit Regex(std::string pattern);
    const std::string& pattern() const { return pattern_; }  // written into the profile unchanged
    bool matches(std::string_view path) const { return compiled_.matches(path); }
    bool operator==(const Regex& other) const { return pattern_ == other.pattern_; }

  private:
    std::string pattern_;
    sandbox::PathPattern compiled_;
  };
  using Matcher = std::variant<Subpath, Literal, Regex>;

  bool allow = true;
  std::set<Operation> operations;
  std::vector<Matcher> matchers;
  std::optional<std::string> comment;

  bool operator==(const FileRule&) const = default;
};

using sandbox::liesIn;
using sandbox::regexEscaped;

// Every proper ancestor folder of every path, without "/" and without the paths themselves, each
// once, in ascending text order.
std::vector<std::string> ancestorFolders(const std::vector<std::string>& paths);

}  // namespace pierwick
