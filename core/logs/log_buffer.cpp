#include "core/logs/log_buffer.h"

#include "core/base/json.h"

#include <algorithm>

namespace pierwick {

namespace {

constexpr std::size_t compactionThreshold = 1025;

}  // namespace

LogBuffer::LogBuffer(std::int64_t lineCap, std::int64_t byteCap)
    : lineCap_(std::max<std::int64_t>(lineCap, 1)), byteCap_(std::max<std::int64_t>(byteCap, 1)) {}

std::vector<StyledLine> LogBuffer::append(std::vector<ParsedLine> lines, const RunID& runID,
                                          StyledLine::Kind kind, Date timestamp) {
  std::vector<StyledLine> numbered;
  numbered.reserve(lines.size());
  for (ParsedLine& parsed : lines) {
    const std::int64_t cost = lineCost(parsed.text.size(), parsed.spans.size());
    StyledLine line{
        ++lastSeq_, runID, timestamp, kind, parsed.isContinuation, std::move(parsed.spans)};
    numbered.push_back(line);
    keep(std::move(line), cost);
  }
  dropPastCaps();
  return numbered;
}

StyledLine LogBuffer::appendSystemLine(std::string_view text, const RunID& runID,
                                       StyledLine::Kind kind, Date timestamp) {
  ParsedLine parsed;
  if (!text.empty()) {
    parsed.spans.push_back(StyledSpan{std::string(text), TextStyle::plain()});
  }
  parsed.text = std::string(text);
  std::vector<ParsedLine> one;
  one.push_back(std::move(parsed));
  return std::move(append(std::move(one), runID, kind, timestamp).front());
}

void LogBuffer::keep(StyledLine line, std::int64_t cost) {
  storage_.push_back(std::move(line));
  costs_.push_back(cost);
  byteCount_ += cost;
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
