// ParsedLines: the lines one feed of the ANSI parser completed. Their texts and style runs lie in
// arrays shared by the whole batch, and `clear` keeps that storage for the next batch, so a run
// that parses into one ParsedLines allocates nothing per line once the arrays have grown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/styled_line.h"

namespace pierwick {

class ParsedLines {
public:
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Forgets the lines and keeps the storage.
  void clear();

  // The line's text: valid UTF-8, its runs' texts one after another.
  std::string_view text(std::size_t index) const;
  std::span<const StyleRun> runs(std::size_t index) const;
  // Whether the line continues the previous one, which was cut at the byte limit.
  bool isContinuation(std::size_t index) const { return lines_[index].isContinuation; }
  // The line's runs, each with a text of its own, as a log keeps them.
  std::vector<StyledSpan> spans(std::size_t index) const;
  // Every line with texts of its own.
  std::vector<ParsedLine> materialised() const;

  // A line is built piece by piece, then ended. A piece must be valid UTF-8 and must not be
  // empty; two neighbouring pieces of one line should differ in style.
  void appendPiece(std::string_view text, const TextStyle& style);
  void endLine(bool isContinuation);

private:
  struct Extent {
    std::size_t textEnd;
    std::size_t runEnd;
    bool isContinuation;
  };

  std::size_t textStart(std::size_t index) const {
    return index == 0 ? 0 : lines_[index - 1].textEnd;
  }
  std::size_t runStart(std::size_t index) const {
    return index == 0 ? 0 : lines_[index - 1].runEnd;
  }

  std::string text_;
  std::vector<StyleRun> runs_;
  std::vector<Extent> lines_;
};

}  // namespace pierwick
