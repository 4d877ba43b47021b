#include "core/editing/line_diff.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Same = LineDiff::Same;
using Added = LineDiff::Added;
using Removed = LineDiff::Removed;

TEST(LineDiff, ComparesLinesNotEndings) {
  const LineDiff same = LineDiff::compute("a\nb\n", "a\r\nb");
  EXPECT_FALSE(same.hasChanges());
  EXPECT_EQ(same.lines, (std::vector<LineDiff::Line>{Same{"a"}, Same{"b"}}));
  EXPECT_TRUE(same.hunks(2).empty());

  EXPECT_EQ(LineDiff::compute("", "x\ny\n").lines,
            (std::vector<LineDiff::Line>{Added{"x"}, Added{"y"}}));
  const LineDiff replaced = LineDiff::compute("a\nb\nc\n", "a\nB\nc\n");
  EXPECT_EQ(replaced.lines,
            (std::vector<LineDiff::Line>{Same{"a"}, Removed{"b"}, Added{"B"}, Same{"c"}}));
  EXPECT_EQ(replaced.addedLines(), 1U);
  EXPECT_EQ(replaced.removedLines(), 1U);
}

TEST(LineDiff, IsAShortestScript) {
  // Myers finds 5 changes here; a greedy prefix match would need more.
  const LineDiff diff = LineDiff::compute("a\nb\nc\na\nb\nb\na\n", "c\nb\na\nb\na\nc\n");
  EXPECT_EQ(diff.addedLines() + diff.removedLines(), 5U);
}

TEST(LineDiff, HunksJoinTouchingContextWindows) {
  const auto lineList = [](std::initializer_list<int> changed) {
    LineDiff diff;
    for (int p = 0; p < 10; ++p) {
      const bool isChanged = std::find(changed.begin(), changed.end(), p) != changed.end();
      diff.lines.push_back(isChanged ? LineDiff::Line{Added{std::to_string(p)}}
                                     : LineDiff::Line{Same{std::to_string(p)}});
    }
    return diff;
  };
  const auto sizes = [](const LineDiff& diff, std::size_t context) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& hunk : diff.hunks(context)) {
      out.emplace_back(std::visit([](const auto& l) { return l.text; }, hunk.front()), hunk.size());
    }
    return out;
  };
  using Hunks = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(sizes(lineList({0, 5}), 2), (Hunks{{"0", 8}}));
  EXPECT_EQ(sizes(lineList({0, 6}), 2), (Hunks{{"0", 3}, {"4", 5}}));
  EXPECT_EQ(sizes(lineList({3, 4, 6}), 0), (Hunks{{"3", 2}, {"6", 1}}));
}

TEST(LineDiff, UnrelatedLargeTextsStayValidPastTheWorkBound) {
  std::string oldText;
  std::string newText;
  for (int i = 0; i < 20000; ++i) {
    oldText += "old " + std::to_string(i) + "\n";
    newText += "new " + std::to_string(i) + "\n";
  }
  oldText += "shared\n";
  newText += "shared\n";
  const LineDiff diff = LineDiff::compute(oldText, newText);
  EXPECT_EQ(diff.removedLines(), 20000U);
  EXPECT_EQ(diff.addedLines(), 20000U);
  EXPECT_EQ(std::get<Same>(diff.lines.back()).text, "shared");
}

}  // namespace
}  // namespace pierwick
