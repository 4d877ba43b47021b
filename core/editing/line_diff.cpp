#include "core/editing/line_diff.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

namespace pierwick {
namespace {

constexpr std::size_t maxSteps = 10'000'000;

// Myers' forward search over lines already turned into numbers, keeping each round's frontier
// for the walk back. Nothing when the search would take more than `maxSteps`.
std::optional<LineEditScript> myers(const std::vector<int>& a, const std::vector<int>& b) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int offset = n + m + 1;
  std::vector<int> v(2 * static_cast<std::size_t>(offset) + 1, 0);
  std::vector<std::vector<int>> trace;  // round d keeps v over k in [-d-1, d+1]
  std::size_t steps = 0;
  bool reached = false;
  for (int d = 0; d <= n + m && !reached; ++d) {
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                  ? v[offset + k + 1]
                  : v[offset + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
        ++steps;
      }
      v[offset + k] = x;
      if (++steps > maxSteps) {
        return std::nullopt;
      }
      if (x >= n && y >= m) {
        reached = true;
        break;
      }
    }
  }
  LineEditScript script{std::vector<bool>(a.size()), std::vector<bool>(b.size())};
  int x = n;
  int y = m;
  for (int d = static_cast<int>(trace.size()) - 1; d > 0; --d) {
    const std::vector<int>& round = trace[d];
    const auto at = [&](int k) { return round[k + d + 1]; };
    const int k = x - y;
    const int previousK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const int previousX = at(previousK);
    const int previousY = previousX - previousK;
    // A step down from the previous round inserts a new line, a step right removes an old one;
    // the diagonal after it keeps lines.
    if (previousK == k + 1) {
      script.insertedNew[previousY] = true;
    } else {
      script.removedOld[previousX] = true;
    }
    x = previousX;
    y = previousY;
  }
  return script;
}

}  // namespace

LineEditScript lineEditScript(const std::vector<std::string_view>& oldLines,
                              const std::vector<std::string_view>& newLines) {
  std::size_t prefix = 0;
  while (prefix < oldLines.size() && prefix < newLines.size() &&
         oldLines[prefix] == newLines[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix &&
         oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix]) {
    ++suffix;
  }
  // Lines are numbered, and a line that only one side holds can never be kept, so it goes
  // straight into the script: the search runs on the lines both sides share, which leaves two
  // unrelated texts no work at all and the script as short as before.
  std::unordered_map<std::string_view, int> numbers;
  std::vector<int> seenInOld;
  std::vector<int> seenInNew;
  const auto numbered = [&](const std::vector<std::string_view>& lines, std::vector<int>& seen) {
    std::vector<int> out;
    out.reserve(lines.size() - prefix - suffix);
    for (std::size_t i = prefix; i < lines.size() - suffix; ++i) {
      const int number =
          numbers.try_emplace(lines[i], static_cast<int>(numbers.size())).first->second;
      seen.resize(numbers.size(), 0);
      seen[static_cast<std::size_t>(number)] = 1;
      out.push_back(number);
    }
    return out;
  };
  const std::vector<int> allOld = numbered(oldLines, seenInOld);
  const std::vector<int> allNew = numbered(newLines, seenInNew);
  seenInOld.resize(numbers.size(), 0);
  seenInNew.resize(numbers.size(), 0);

  LineEditScript script{std::vector<bool>(oldLines.size()), std::vector<bool>(newLines.size())};
  // The shared lines of each side, and where each stands in the whole text.
  const auto shared = [&](const std::vector<int>& all, const std::vector<int>& otherSeen,
                          std::vector<bool>& marks, std::vector<std::size_t>& positions) {
    std::vector<int> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (otherSeen[static_cast<std::size_t>(all[i])] != 0) {
        out.push_back(all[i]);
        positions.push_back(prefix + i);
      } else {
        marks[prefix + i] = true;
      }
    }
    return out;
  };
  std::vector<std::size_t> oldPositions;
  std::vector<std::size_t> newPositions;
  const std::vector<int> a = shared(allOld, seenInNew, script.removedOld, oldPositions);
  const std::vector<int> b = shared(allNew, seenInOld, script.insertedNew, newPositions);

  std::optional<LineEditScript> middle = myers(a, b);
  if (!middle) {
    middle = LineEditScript{std::vector<bool>(a.size(), true), std::vector<bool>(b.size(), true)};
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (middle->removedOld[i]) {
      script.removedOld[oldPositions[i]] = true;
    }
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (middle->insertedNew[i]) {
      script.insertedNew[newPositions[i]] = true;
    }
  }
  return script;
}

std::vector<std::string_view> diffLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == text.npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

LineDiff LineDiff::compute(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string_view> oldLines = diffLines(oldText);
  const std::vector<std::string_view> newLines = diffLines(newText);
  const LineEditScript script = lineEditScript(oldLines, newLines);
  LineDiff diff;
  std::size_t j = 0;
  std::size_t i = 0;
  for (;;) {
    while (j < oldLines.size() && script.removedOld[j]) {
      diff.lines.emplace_back(Removed{std::string(oldLines[j++])});
    }
    if (j >= oldLines.size() && i >= newLines.size()) {
      break;
    }
    if (i < newLines.size() && script.insertedNew[i]) {
      diff.lines.emplace_back(Added{std::string(newLines[i++])});
    } else {
      diff.lines.emplace_back(Same{std::string(oldLines[j])});
      ++j;
      ++i;
    }
  }
  return diff;
}

bool LineDiff::hasChanges() const {
  return std::any_of(lines.begin(), lines.end(),
                     [](const Line& line) { return !std::holds_alternative<Same>(line); });
}

std::size_t LineDiff::addedLines() const {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const Line& l) { return std::holds_alternative<Added>(l); }));
}

std::size_t LineDiff::removedLines() const {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const Line& l) {
    return std::holds_alternative<Removed>(l);
  }));
}

std::vector<std::vector<LineDiff::Line>> LineDiff::hunks(std::size_t context) const {
  std::vector<bool> marked(lines.size(), false);
  for (std::size_t p = 0; p < lines.size(); ++p) {
    if (std::holds_alternative<Same>(lines[p])) {
      continue;
    }
    const std::size_t from = p >= context ? p - context : 0;
    const std::size_t to = std::min(p + context, lines.size() - 1);
    std::fill(marked.begin() + static_cast<std::ptrdiff_t>(from),
              marked.begin() + static_cast<std::ptrdiff_t>(to) + 1, true);
  }
  std::vector<std::vector<Line>> out;
  for (std::size_t p = 0; p < lines.size(); ++p) {
    if (!marked[p]) {
      continue;
    }
    if (p == 0 || !marked[p - 1]) {
      out.emplace_back();
    }
    out.back().push_back(lines[p]);
  }
  return out;
}

}  // namespace pierwick
