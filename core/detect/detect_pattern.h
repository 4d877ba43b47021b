// DetectPattern: an ICU pattern of stack detection, compiled once where it is declared (a static
// of the detector that uses it) and matched from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace pierwick {

class DetectPattern {
public:
  // Aborts on a pattern that does not compile: the patterns are fixed or built from escaped text.
  explicit DetectPattern(std::string_view pattern);
  ~DetectPattern();
  DetectPattern(const DetectPattern&) = delete;
  DetectPattern& operator=(const DetectPattern&) = delete;

  // The groups of the first match (group 0 the whole match; an unmatched group is empty), or
  // nothing without a match.
  std::optional<std::vector<std::string>> firstMatch(std::string_view text) const;
  // Group `group` of every match, in text order.
  std::vector<std::string> allMatches(std::string_view text, int group) const;
  bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
  // Whether the whole text matches.
  bool matchesWhole(std::string_view text) const;

  // `text` as a pattern that matches only itself.
  static std::string escaped(std::string_view text);

private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace pierwick
