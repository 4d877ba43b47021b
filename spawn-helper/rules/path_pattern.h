// PathPattern: the path patterns that sandbox profiles carry, compiled once and matched in time
// linear in the length of the path. A backtracking engine such as std::regex recurses once per
// character of a path that "[^/]+" or ".*" runs over, and a path of a few hundred kilobytes
// overflows its stack; here a path is read once, left to right, keeping the set of pattern
// positions it can be at.
//
// Only the forms the engine's policy writes are accepted, so that the policy and the spawn helper
// cannot come to read one pattern two ways; anything else is refused with the reason:
//   pattern  = "^" element* ["(/.*)?"] "$"
//   element  = literal | class "+"
//   literal  = a byte that is none of . ^ $ * + ? ( ) [ ] { } | \  or "\" before one of them
//   class    = "[" ["^"] member+ "]"
//   member   = c | c "-" c, where c is a printable ASCII character other than [ ] \ ^ -
// The pattern carries its anchors: a path matches when the whole path is matched. The tail
// "(/.*)?" adds everything below what the rest matches; ".*" there takes any byte, a line feed
// included, as a folder's entries may hold one. Matching works on bytes: the classes hold ASCII
// only, so a UTF-8 character is never split between two answers.
#pragma once

#include <bitset>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick::sandbox {

class PathPattern {
public:
  // The compiled pattern, or a sentence saying why `pattern` is none of the accepted forms.
  static std::expected<PathPattern, std::string> compile(std::string_view pattern);

  // Whether the whole of `path` matches.
  bool matches(std::string_view path) const;
  // The text every matching path starts with: the literals before the first class.
  const std::string& literalPrefix() const { return literalPrefix_; }

private:
  PathPattern() = default;

  // One position of the pattern: a byte from `accepts`, once, or once and then again and again.
  struct Step {
    std::bitset<256> accepts;
    bool repeats = false;
  };

  std::vector<Step> steps_;
  bool matchesBelow_ = false;  // the pattern ends in "(/.*)?"
  std::string literalPrefix_;
};

// `text` as a literal of a pattern: a backslash before each of . ^ $ * + ? ( ) [ ] { } | and
// backslash. Only ASCII characters are escaped, so a multi-byte character is never split.
std::string regexEscaped(std::string_view text);

}  // namespace pierwick::sandbox
