// RecordDate: the dates of "domains.json" and "routing.json". Those files write a missing or
// unreadable date as the distant past, 0001-01-01T00:00:00Z, which Date's nanoseconds since 1970
// cannot hold; microseconds reach it with room to spare and keep the fractions a reservation's
// comparison cuts off.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"
#include "core/base/utc_seconds.h"

namespace pierwick {

using RecordDate = std::chrono::sys_time<std::chrono::microseconds>;

RecordDate recordDate(Date date);
// "2025-03-01T09:30:00Z": UTC, fractions of a second dropped.
std::string recordDateText(RecordDate date);
// Exactly that form and a real calendar date; anything else is nothing.
std::optional<RecordDate> parseRecordDate(std::string_view text);
// The date under `key`, or the distant past when it is missing or not such a text.
RecordDate recordDateOrDistantPast(const json& object, std::string_view key);

}  // namespace pierwick
