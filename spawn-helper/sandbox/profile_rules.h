// ProfileRules: the file rules of a profile as Pierwick writes it, read back by the spawn helper.
// Only what Pierwick writes is accepted: "(version 1)", "(allow default)", the file rules, and
// the fixed non-file lines, which the helper meets by other means (namespaces, scoping, no new
// privileges). Anything else is an error, so that a profile the helper does not understand is
// never half applied; that includes a path pattern outside the forms PathPattern accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spawn-helper/rules/path_containment.h"
#include "spawn-helper/rules/path_pattern.h"

namespace pierwick::sandbox {

enum class AccessClass { read, write };

struct Matcher {
  enum class Kind { subpath, literal, regex };
  Kind kind = Kind::subpath;
  std::string text;
  std::optional<PathPattern> compiled;  // for regex matchers
};

struct Rule {
  bool allow = true;
  bool read = false;
  bool write = false;
  std::vector<Matcher> matchers;
};

class ProfileRules {
public:
  // Throws std::runtime_error with a message naming what could not be read.
  static ProfileRules parse(std::string_view text);

  const std::vector<Rule>& rules() const { return rules_; }
  // Last matching rule wins; true when none matches. `path` is canonical.
  bool allows(std::string_view path, AccessClass access) const;

private:
  std::vector<Rule> rules_;
};

bool matches(const Matcher& matcher, std::string_view path);
// The text every match of a pattern starts with ("^/a/b\.c-[x]+$" gives "/a/b.c-"), or nothing
// for a pattern outside the accepted forms.
std::optional<std::string> literalPrefix(const std::string& pattern);

}  // namespace pierwick::sandbox
