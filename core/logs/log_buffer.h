// LogBuffer: the recent log of one service (across its runs) or of one action run, a ring of
// numbered StyledLines bounded both by a line count and by an estimate of their memory. Sequence
// numbers keep counting while old lines drop out, so a reader that asks for what follows the
// last line it saw can tell from a page whether it missed any. Owned and changed by one runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/logs/parsed_lines.h"
#include "core/logs/styled_line.h"

namespace pierwick {

struct LogPage {
  std::vector<StyledLine> lines;       // oldest first
  std::int64_t firstAvailableSeq = 1;  // the oldest retained line, or lastSeq + 1 when none is
  std::int64_t lastSeq = 0;

  bool operator==(const LogPage&) const = default;
};

class LogBuffer {
public:
  static constexpr std::int64_t defaultLineCap = 5000;
  static constexpr std::int64_t defaultByteCap = 8 * 1024 * 1024;
  // What a line costs beyond its text: the estimate of its record, first span and bookkeeping.
  static constexpr std::int64_t lineOverhead = 64;
  // What each further span costs: its record, which output changing colour at every character
  // would otherwise make many times larger than the text the cap counts.
  static constexpr std::int64_t spanOverhead = sizeof(StyledSpan);
  // What a line with `textBytes` bytes of text in `spanCount` spans costs the byte cap.
  static constexpr std::int64_t lineCost(std::size_t textBytes, std::size_t spanCount) {
    const std::size_t furtherSpans = spanCount > 1 ? spanCount - 1 : 0;
    return static_cast<std::int64_t>(textBytes) + lineOverhead +
           static_cast<std::int64_t>(furtherSpans) * spanOverhead;
  }

  // Caps below 1 become 1.
  explicit LogBuffer(std::int64_t lineCap = defaultLineCap, std::int64_t byteCap = defaultByteCap);

  // Numbers and keeps `lines`, dropping the oldest retained lines past either cap, and returns
  // the numbered lines in order, also those the caps dropped at once.
  std::vector<StyledLine> append(const ParsedLines& lines, const RunID& runID,
                                 StyledLine::Kind kind, Date timestamp);
  // One line of a single plain span of `text` (no span when it is empty).
  StyledLine appendSystemLine(std::string_view text, const RunID& runID, StyledLine::Kind kind,
                              Date timestamp);
  // Up to `limit` retained lines that follow `after` (all retained lines when absent, and from the
  // oldest retained one when `after` lies before it). A negative limit reads as 0.
  LogPage page(std::optional<std::int64_t> after, std::int64_t limit) const;
  std::int64_t count() const;

  std::int64_t lineCap() const { return lineCap_; }
  std::int64_t byteCap() const { return byteCap_; }
  std::int64_t lastSeq() const { return lastSeq_; }
  std::int64_t byteCount() const { return byteCount_; }

private:
  // Numbers `line`, keeps it and returns it; the caller drops what passes the caps.
  StyledLine keep(StyledLine line, std::int64_t cost);
  void dropPastCaps();

  std::int64_t lineCap_;
  std::int64_t byteCap_;
  // Entries before head_ are dropped lines not yet removed: dropping only moves head_, and the
  // arrays shrink when that prefix grows past 1024 entries and half of them.
  std::vector<StyledLine> storage_;
  std::vector<std::int64_t> costs_;
  std::size_t head_ = 0;
  std::int64_t lastSeq_ = 0;
  std::int64_t byteCount_ = 0;
};

// {"lines":[…], "firstAvailableSeq":…, "lastSeq":…}; all three keys required.
void to_json(json& value, const LogPage& page);
void from_json(const json& value, LogPage& page);

}  // namespace pierwick
