// HistoryCodec: the one text form of the history folder's JSON. A history line is one compact
// JSON object, keys in ascending order, "/" unescaped, holding "v" (1), "kind" ("session" or
// "run") and the record's own keys; "open.json" and "cutoffs.json" share its dates and coders.
// Dates are UTC text with exactly three fractional digits, rounded to the millisecond, halves
// away from zero. Reading is lenient only where the format says so: a line that fails any rule
// is unreadable, skipped and counted, never repaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/history_records.h"
#include "core/base/json.h"

namespace pierwick {

// A record holding a number that JSON cannot carry (NaN, an infinity).
class UnencodableRecordError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace HistoryCodec {

// The instant's milliseconds since 1970, rounded half away from zero.
std::int64_t millisecondsSince1970(Date date);
// `date` at its nearest whole millisecond.
Date roundedToMillisecond(Date date);
// "2024-05-01T12:34:56.250Z".
std::string dateText(Date date);
// That form, or the same without a fraction, rounded to the millisecond. Throws DecodeError
// "not an ISO-8601 date: <text>" for anything else.
Date parseDate(std::string_view text);
// The date of a JSON value: a string in the form above. Throws DecodeError otherwise.
Date dateFromJSON(const json& value);

// Awake intervals as arrays of two dates; reading takes the first two elements of each.
json intervalsJSON(const std::vector<AwakeInterval>& intervals);
std::vector<AwakeInterval> intervalsFromJSON(const json& value);
// An identifier's UUID text, read in either letter case. Throws DecodeError for anything else.
Uuid uuidFromJSON(const json& value);

// The compact line without its line feed. Throws UnencodableRecordError for a non-finite number.
std::string encodeLine(const HistoryLine& line);
// The JSON object of a line, as encodeLine writes it.
json lineJSON(const HistoryLine& line);
// The line, or nothing when the bytes are unreadable.
std::optional<HistoryLine> decodeLine(std::string_view bytes);

struct DecodedLines {
  std::vector<HistoryLine> lines;  // the readable ones, in file order
  std::size_t unreadable = 0;      // pieces that did not decode; empty pieces are not counted
};
// The lines of a month file's bytes, split at each line feed.
DecodedLines decodeLines(std::string_view bytes);

// Compact JSON text with "/" unescaped; throws UnencodableRecordError for a non-finite number.
std::string compactText(const json& value);
// Two-space indented JSON with "/" unescaped, for "open.json".
std::string prettyText(const json& value);

}  // namespace HistoryCodec
}  // namespace pierwick
