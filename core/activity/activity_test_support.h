// Dates and identifiers that the activity tests write as literals: UTC texts and fixed UUIDs.
#pragma once

#include <string>
#include <string_view>

#include "core/activity/history_codec.h"
#include "core/activity/history_records.h"

namespace pierwick::test {

// The instant of "2024-05-01T10:00:00Z" or "2024-05-01T10:00:00.250Z".
inline Date utc(std::string_view text) { return HistoryCodec::parseDate(text); }

// A UUID whose last group is `number` (so ids sort by number).
inline Uuid fixedUuid(int number) {
  const std::string text = "00000000-0000-4000-8000-" +
                           std::string(12 - std::to_string(number).size(), '0') +
                           std::to_string(number);
  return *Uuid::parse(text);
}

}  // namespace pierwick::test
