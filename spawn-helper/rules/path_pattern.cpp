// Compiling and matching the accepted forms of path patterns.
#include "spawn-helper/rules/path_pattern.h"

#include <utility>

namespace pierwick::sandbox {

namespace {

// The characters that mean something in a pattern; the same that regexEscaped escapes.
constexpr std::string_view specials = ".^$*+?()[]{}|\\";
constexpr std::string_view end = "$";
constexpr std::string_view belowAndEnd = "(/.*)?$";

bool isSpecial(char character) { return specials.find(character) != std::string_view::npos; }

bool isClassMember(char character) {
  constexpr std::string_view excluded = "[]\\^-";
  return character > ' ' && character <= '~' && excluded.find(character) == std::string_view::npos;
}

std::string describe(std::string_view what, std::size_t at) {
  return std::string(what) + " at byte " + std::to_string(at);
}

// Reads "[" ["^"] member+ "]" "+" starting at `at`, which is on the "[", and moves `at` past it.
std::expected<std::bitset<256>, std::string> readClass(std::string_view pattern, std::size_t& at) {
  const std::size_t start = at++;
  const bool negated = at < pattern.size() && pattern[at] == '^';
  if (negated) {
    ++at;
  }
  std::bitset<256> members;
  while (at < pattern.size() && pattern[at] != ']') {
    const char low = pattern[at];
    if (!isClassMember(low)) {
      return std::unexpected(describe("a character class holds a character it may not", at));
    }
    const bool range = at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']';
    const char high = range ? pattern[at + 2] : low;
    if (!isClassMember(high) || high < low) {
      return std::unexpected(describe("a character class holds a range it may not", at));
    }
    for (int character = low; character <= high; ++character) {
      members.set(static_cast<unsigned char>(character));
    }
    at += range ? 3 : 1;
  }
  if (at >= pattern.size() || members.none()) {
    return std::unexpected(describe("a character class is empty or never closed", start));
  }
  ++at;
  if (at >= pattern.size() || pattern[at] != '+') {
    return std::unexpected(describe("a character class is not followed by \"+\"", start));
  }
  ++at;
  return negated ? ~members : members;
}

}  // namespace

std::expected<PathPattern, std::string> PathPattern::compile(std::string_view pattern) {
  if (!pattern.starts_with('^')) {
    return std::unexpected("it is not anchored at its start by \"^\"");
  }
  PathPattern compiled;
  const auto addLiteral = [&compiled](char character) {
    Step step;
    step.accepts.set(static_cast<unsigned char>(character));
    // Equal sizes: every step so far is a literal, so this one still belongs to the prefix.
    if (compiled.literalPrefix_.size() == compiled.steps_.size()) {
      compiled.literalPrefix_ += character;
    }
    compiled.steps_.push_back(step);
  };
  std::size_t at = 1;
  while (true) {
    const std::string_view rest = pattern.substr(at);
    if (rest == end) {
      return compiled;
    }
    if (rest == belowAndEnd) {
      compiled.matchesBelow_ = true;
      return compiled;
    }
    if (rest.empty()) {
      return std::unexpected("it is not anchored at its end by \"$\"");
    }
    const char character = rest.front();
    if (character == '\\') {
      if (rest.size() < 2 || !isSpecial(rest[1])) {
        return std::unexpected(describe("a backslash escapes nothing that needs it", at));
      }
      addLiteral(rest[1]);
      at += 2;
    } else if (character == '[') {
      auto members = readClass(pattern, at);
      if (!members) {
        return std::unexpected(std::move(members.error()));
      }
      compiled.steps_.push_back(Step{*members, true});
    } else if (isSpecial(character)) {
      return std::unexpected(describe("\"" + std::string(1, character) + "\" is not allowed", at));
    } else {
      addLiteral(character);
      ++at;
    }
  }
}

bool PathPattern::matches(std::string_view path) const {
  // The positions of the pattern the path read so far can have reached, ascending, each once;
  // steps_.size() means the whole pattern is behind.
  std::vector<std::size_t> reached = {0};
  std::vector<std::size_t> next;
  const auto reach = [&next](std::size_t position) {
    if (next.empty() || next.back() != position) {
      next.push_back(position);
    }
  };
  for (const char character : path) {
    if (matchesBelow_ && character == '/' && reached.back() == steps_.size()) {
      return true;
    }
    next.clear();
    for (const std::size_t position : reached) {
      if (position == steps_.size() ||
          !steps_[position].accepts[static_cast<unsigned char>(character)]) {
        continue;
      }
      if (steps_[position].repeats) {
        reach(position);
      }
      reach(position + 1);
    }
    if (next.empty()) {
      return false;
    }
    std::swap(reached, next);
  }
  return reached.back() == steps_.size();
}

std::string regexEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    if (isSpecial(character)) {
      escaped += '\\';
    }
    escaped += character;
  }
  return escaped;
}

}  // namespace pierwick::sandbox
