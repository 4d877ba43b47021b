#include "core/logs/log_buffer.h"

#include "core/base/json.h"

#include <algorithm>

namespace pierwick {

namespace {

constexpr std::size_t compactionThreshold = 1025;

}  // namespace

LogBuffer::LogBuffer(std::int64_t lineCap, std::int64_t byteCap)
    : lineCap_(std::max<std::int64_t>(lineCap, 1)), byteCap_(std::max<std::int64_t>(byteCap, 1)) {}

std::vector<StyledLine> LogBuffer::append(const ParsedLines& lines, const RunID& runID,
                                          StyledLine::Kind kind, Date timestamp) {
  std::vector<StyledLine> numbered;
  numbered.reserve(lines.size());
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::int64_t cost = lineCost(lines.text(index).size(), lines.runs(index).size());
    numbered.push_back(
        keep(StyledLine{0, runID, timestamp, kind, lines.isContinuation(index), lines.spans(index)},
             cost));
  }
  dropPastCaps();
  return numbered;
}

StyledLine LogBuffer::appendSystemLine(std::string_view text, const RunID& runID,
                                       StyledLine::Kind kind, Date timestamp) {
  std::vector<StyledSpan> spans;
  if (!text.empty()) {
    spans.push_back(StyledSpan{std::string(text), TextStyle::plain()});
  }
  StyledLine line = keep(StyledLine{0, runID, timestamp, kind, false, std::move(spans)},
                         lineCost(text.size(), 1));
  dropPastCaps();
  return line;
}

StyledLine LogBuffer::keep(StyledLine line, std::int64_t cost) {
  line.lineSeq = ++lastSeq_;
  storage_.push_back(line);
  costs_.push_back(cost);
  byteCount_ += cost;
  return line;
}

void LogBuffer::dropPastCaps() {
  while (count() > 0 && (count() > lineCap_ || byteCount_ > byteCap_)) {
    byteCount_ -= costs_[head_];
    // A dropped entry waits for compaction; its text goes now, so the memory held stays near
    // what the byte cap counts.
    std::vector<StyledSpan>().swap(storage_[head_].spans);
    ++head_;
  }
  if (head_ >= compactionThreshold && storage_.size() < 2 * head_) {
    const auto dropped = static_cast<std::ptrdiff_t>(head_);
    storage_.erase(storage_.begin(), storage_.begin() + dropped);
    costs_.erase(costs_.begin(), costs_.begin() + dropped);
    head_ = 0;
  }
}

LogPage LogBuffer::page(std::optional<std::int64_t> after, std::int64_t limit) const {
  const std::int64_t retained = count();
  const std::int64_t first = retained > 0 ? storage_[head_].lineSeq : lastSeq_ + 1;
  std::size_t start = head_;
  if (after && *after >= first) {
    start = head_ + static_cast<std::size_t>(std::min(retained, *after - first + 1));
  }
  const std::size_t end =
      std::min(start + static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)), storage_.size());
  LogPage result{{}, first, lastSeq_};
  if (end > start) {
    result.lines.assign(storage_.begin() + static_cast<std::ptrdiff_t>(start),
                        storage_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return result;
}

std::int64_t LogBuffer::count() const { return static_cast<std::int64_t>(storage_.size() - head_); }

void to_json(json& value, const LogPage& page) {
  value = {{"lines", page.lines},
           {"firstAvailableSeq", page.firstAvailableSeq},
           {"lastSeq", page.lastSeq}};
}

void from_json(const json& value, LogPage& page) {
  page.lines = getRequired<std::vector<StyledLine>>(value, "lines");
  page.firstAvailableSeq = getRequired<std::int64_t>(value, "firstAvailableSeq");
  page.lastSeq = getRequired<std::int64_t>(value, "lastSeq");
}

}  // namespace pierwick
