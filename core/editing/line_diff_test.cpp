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

// The old text is the same and removed lines; the new text the same and added lines.
void expectValid(const LineDiff& diff, std::string_view oldText, std::string_view newText) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (const LineDiff::Line& line : diff.lines) {
    if (const auto* same = std::get_if<Same>(&line)) {
      before.push_back(same->text);
      after.push_back(same->text);
    } else if (const auto* added = std::get_if<Added>(&line)) {
      after.push_back(added->text);
    } else {
      before.push_back(std::get<Removed>(line).text);
    }
  }
  const auto asStrings = [](std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string_view line : diffLines(text)) {
      lines.emplace_back(line);
    }
    return lines;
  };
  EXPECT_EQ(before, asStrings(oldText));
  EXPECT_EQ(after, asStrings(newText));
}

TEST(LineDiff, LargeTextsStayValidWhateverTheWork) {
  std::string oldText;
  std::string unrelated;
  std::string reversed;
  for (int i = 0; i < 20000; ++i) {
    oldText += "line " + std::to_string(i) + "\n";
    unrelated += "new " + std::to_string(i) + "\n";
    reversed.insert(0, "line " + std::to_string(i) + "\n");
  }
  const LineDiff replaced = LineDiff::compute(oldText + "shared\n", unrelated + "shared\n");
  EXPECT_EQ(replaced.removedLines(), 20000U);
  EXPECT_EQ(replaced.addedLines(), 20000U);
  expectValid(replaced, oldText + "shared\n", unrelated + "shared\n");
  // Every line shared but the order turned round: past the work bound, so one replaced block.
  const LineDiff turned = LineDiff::compute(oldText, reversed);
  expectValid(turned, oldText, reversed);
}

}  // namespace
}  // namespace pierwick
