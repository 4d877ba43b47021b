// The three range notations projects write requirements in: npm ranges, Python specifiers and
// RubyGems requirements, each read by a direct scan into VersionSpec alternatives.
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "core/base/text_trim.h"
#include "core/environment/version_spec.h"

namespace pierwick {
namespace {

using Op = VersionComparator::Op;
using Comparators = std::vector<VersionComparator>;

VersionComparator make(Op op, ToolVersion version) {
  return VersionComparator{op, std::move(version)};
}

const ToolVersion zero{{0}};

// An upper bound that would need a component past the largest 64-bit value is left out: every
// version that begins with the bound's components is then admitted, which is what the range means.
void appendUpperBound(Comparators& comparators, const ToolVersion& version, std::size_t precision) {
  if (std::optional<ToolVersion> next = version.bumped(precision)) {
    comparators.push_back(make(Op::lt, std::move(*next)));
  }
}

// A lower bound past every version: nothing can satisfy it.
VersionComparator lowerBoundAbove(const ToolVersion& version, std::size_t precision) {
  if (std::optional<ToolVersion> next = version.bumped(precision)) {
    return make(Op::ge, std::move(*next));
  }
  return make(Op::lt, zero);
}

std::optional<std::int64_t> decimal(std::string_view piece) {
  std::int64_t number = 0;
  const char* last = piece.data() + piece.size();
  const auto [end, error] = std::from_chars(piece.data(), last, number);
  if (piece.empty() || error != std::errc() || end != last || piece.front() == '-' ||
      piece.front() == '+') {
    return std::nullopt;
  }
  return number;
}

// "1.2.x", "v1.2.3-beta", "*": the components before a wildcard, possibly none.
std::optional<ToolVersion> partialVersion(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == '=')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find_first_of("-+"));
  if (text.empty()) {
    return std::nullopt;
  }
  ToolVersion version;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      dot = text.size();
    }
    const std::string_view piece = text.substr(start, dot - start);
    if (piece == "x" || piece == "X" || piece == "*") {
      break;
    }
    const std::optional<std::int64_t> number = decimal(piece);
    if (!number) {
      return std::nullopt;
    }
    version.components.push_back(*number);
    start = dot + 1;
  }
  return version;
}

constexpr std::array<std::string_view, 7> npmOperators{">=", "<=", ">", "<", "=", "^", "~"};

bool isNpmOperator(std::string_view token) {
  for (const std::string_view op : npmOperators) {
    if (token == op) {
      return true;
    }
  }
  return false;
}

std::optional<Comparators> npmToken(std::string_view token) {
  std::string_view op;
  for (const std::string_view known : npmOperators) {
    if (token.starts_with(known)) {
      op = known;
      break;
    }
  }
  const std::optional<ToolVersion> partial = partialVersion(token.substr(op.size()));
  if (!partial) {
    return std::nullopt;
  }
  if (partial->components.empty()) {
    return Comparators{make(op == "<" ? Op::lt : Op::ge, zero)};
  }
  const ToolVersion& version = *partial;
  const std::size_t count = version.components.size();
  Comparators comparators;
  if (op == "^") {
    std::size_t precision = count;
    for (std::size_t index = 0; index < count; ++index) {
      if (version.components[index] != 0) {
        precision = index + 1;
        break;
      }
    }
    comparators.push_back(make(Op::ge, version));
    appendUpperBound(comparators, version, precision);
  } else if (op == "~") {
    comparators.push_back(make(Op::ge, version));
    appendUpperBound(comparators, version, count == 1 ? 1 : 2);
  } else if (op == ">=") {
    comparators.push_back(make(Op::ge, version));
  } else if (op == "<") {
    comparators.push_back(make(Op::lt, version));
  } else if (op == ">") {
    comparators.push_back(count < 3 ? lowerBoundAbove(version, count) : make(Op::gt, version));
  } else if (op == "<=") {
    if (count < 3) {
      appendUpperBound(comparators, version, count);
    } else {
      comparators.push_back(make(Op::le, version));
    }
  } else {
    comparators.push_back(make(count < 3 ? Op::prefix : Op::eq, version));
  }
  return comparators;
}

std::optional<Comparators> hyphenRange(const std::vector<std::string_view>& tokens) {
  const std::optional<ToolVersion> lower = partialVersion(tokens[0]);
  const std::optional<ToolVersion> upper = partialVersion(tokens[2]);
  if (!lower || !upper) {
    return std::nullopt;
  }
  Comparators comparators{make(Op::ge, lower->components.empty() ? zero : *lower)};
  const std::size_t count = upper->components.size();
  if (count > 0 && count < 3) {
    appendUpperBound(comparators, *upper, count);
  } else if (count >= 3) {
    comparators.push_back(make(Op::le, *upper));
  }
  return comparators;
}

std::optional<Comparators> npmAlternative(std::string_view alternative) {
  if (alternative.empty() || alternative == "*" || alternative == "x" || alternative == "X") {
    return Comparators{make(Op::ge, zero)};
  }
  const std::vector<std::string_view> tokens = whitespaceTokens(alternative);
  if (tokens.size() == 3 && tokens[1] == "-") {
    if (std::optional<Comparators> range = hyphenRange(tokens)) {
      return range;
    }
  }
  // Operators written apart from their versions ("> = 1") are joined to what follows them.
  std::vector<std::string> collected;
  for (const std::string_view token : tokens) {
    if (!collected.empty() && isNpmOperator(collected.back())) {
      collected.back() += token;
    } else {
      collected.emplace_back(token);
    }
  }
  Comparators comparators;
  for (const std::string& token : collected) {
    std::optional<Comparators> read = npmToken(token);
    if (!read) {
      return std::nullopt;
    }
    comparators.insert(comparators.end(), read->begin(), read->end());
  }
  return comparators;
}

std::vector<std::string_view> clauses(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      comma = text.size();
    }
    const std::string_view clause = trimSpaces(text.substr(start, comma - start));
    if (!clause.empty()) {
      pieces.push_back(clause);
    }
    start = comma + 1;
  }
  return pieces;
}

template <std::size_t count>
std::string_view leadingOperator(std::string_view clause,
                                 const std::array<std::string_view, count>& operators) {
  for (const std::string_view op : operators) {
    if (clause.starts_with(op)) {
      return op;
    }
  }
  return {};
}

constexpr std::array<std::string_view, 8> pythonOperators{
    "~=", "===", "==", "!=", ">=", "<=", ">", "<"};
constexpr std::array<std::string_view, 7> gemOperators{"~>", ">=", "<=", "!=", ">", "<", "="};

}  // namespace

VersionSpec VersionSpec::parseNpmRange(std::string_view range) {
  const std::string_view trimmed = trimSpaces(range);
  std::vector<std::vector<VersionComparator>> alternatives;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t bars = trimmed.find("||", start);
    if (bars == std::string_view::npos) {
      bars = trimmed.size();
    }
    std::optional<Comparators> alternative =
        npmAlternative(trimSpaces(trimmed.substr(start, bars - start)));
    if (!alternative) {
      return unchecked(std::string(trimmed) + " isn't a range Pierwick understands");
    }
    alternatives.push_back(std::move(*alternative));
    start = bars + 2;
  }
  return check(std::move(alternatives));
}

VersionSpec VersionSpec::parsePythonSpecifier(std::string_view specifier) {
  const std::string_view trimmed = trimSpaces(specifier);
  const std::string unreadable = std::string(trimmed) + " isn't a specifier Pierwick understands";
  const std::vector<std::string_view> pieces = clauses(trimmed);
  if (pieces.empty()) {
    return unchecked("empty");
  }
  Comparators comparators;
  for (const std::string_view clause : pieces) {
    const std::string_view op = leadingOperator(clause, pythonOperators);
    if (op.empty()) {
      return unchecked(unreadable);
    }
    std::string_view rest = trimSpaces(clause.substr(op.size()));
    const bool wildcard = rest.ends_with(".*");
    if (wildcard) {
      rest.remove_suffix(2);
    }
    std::optional<ToolVersion> version = ToolVersion::parseExact(rest);
    if (!version) {
      return unchecked(unreadable);
    }
    if (op == "==" && wildcard) {
      comparators.push_back(make(Op::prefix, *version));
    } else if (op == "!=" && wildcard) {
      comparators.push_back(make(Op::notPrefix, *version));
    } else if (op == "==" || op == "===") {
      comparators.push_back(make(Op::eq, *version));
    } else if (op == "!=") {
      comparators.push_back(make(Op::ne, *version));
    } else if (op == "~=") {
      if (version->components.size() < 2) {
        return unchecked("~= needs two components");
      }
      ToolVersion shorter = *version;
      shorter.components.pop_back();
      comparators.push_back(make(Op::ge, *version));
      comparators.push_back(make(Op::prefix, std::move(shorter)));
    } else if (op == ">=") {
      comparators.push_back(make(Op::ge, *version));
    } else if (op == "<=") {
      comparators.push_back(make(Op::le, *version));
    } else if (op == ">") {
      comparators.push_back(make(Op::gt, *version));
    } else {
      comparators.push_back(make(Op::lt, *version));
    }
  }
  return check({std::move(comparators)});
}

VersionSpec VersionSpec::parseGemRequirement(std::string_view requirement) {
  const std::string_view trimmed = trimSpaces(requirement);
  const std::vector<std::string_view> pieces = clauses(trimmed);
  if (pieces.empty()) {
    return unchecked("empty");
  }
  Comparators comparators;
  for (const std::string_view clause : pieces) {
    const std::string_view op = leadingOperator(clause, gemOperators);
    std::optional<ToolVersion> version = ToolVersion::parseExact(clause.substr(op.size()));
    if (!version) {
      return unchecked(std::string(trimmed) + " isn't a requirement Pierwick understands");
    }
    const std::size_t count = version->components.size();
    if (op == "~>") {
      comparators.push_back(make(Op::ge, *version));
      appendUpperBound(comparators, *version, std::max<std::size_t>(count, 2) - 1);
    } else if (op == ">=") {
      comparators.push_back(make(Op::ge, *version));
    } else if (op == "<=") {
      comparators.push_back(make(Op::le, *version));
    } else if (op == "!=") {
      comparators.push_back(make(Op::ne, *version));
    } else if (op == ">") {
      comparators.push_back(make(Op::gt, *version));
    } else if (op == "<") {
      comparators.push_back(make(Op::lt, *version));
    } else {
      comparators.push_back(make(Op::prefix, *version));
    }
  }
  return check({std::move(comparators)});
}

}  // namespace pierwick
