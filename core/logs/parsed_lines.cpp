#include "core/logs/parsed_lines.h"

namespace pierwick {

void ParsedLines::clear() {
  text_.clear();
  runs_.clear();
  lines_.clear();
}

std::string_view ParsedLines::text(std::size_t index) const {
  const std::size_t start = textStart(index);
  return std::string_view(text_).substr(start, lines_[index].textEnd - start);
}

std::span<const StyleRun> ParsedLines::runs(std::size_t index) const {
  const std::size_t start = runStart(index);
  return std::span(runs_).subspan(start, lines_[index].runEnd - start);
}

std::vector<StyledSpan> ParsedLines::spans(std::size_t index) const {
  std::vector<StyledSpan> spans;
  const std::span<const StyleRun> lineRuns = runs(index);
  spans.reserve(lineRuns.size());
  std::size_t at = textStart(index);
  for (const StyleRun& run : lineRuns) {
    spans.push_back(StyledSpan{text_.substr(at, run.length), run.style});
    at += run.length;
  }
  return spans;
}

std::vector<ParsedLine> ParsedLines::materialised() const {
  std::vector<ParsedLine> lines;
  lines.reserve(size());
  for (std::size_t index = 0; index < size(); ++index) {
    lines.push_back(ParsedLine{spans(index), isContinuation(index), std::string(text(index))});
  }
  return lines;
}

void ParsedLines::appendPiece(std::string_view text, const TextStyle& style) {
  text_.append(text);
  runs_.push_back(StyleRun{style, text.size()});
}

void ParsedLines::endLine(bool isContinuation) {
  lines_.push_back(Extent{text_.size(), runs_.size(), isContinuation});
}

}  // namespace pierwick
