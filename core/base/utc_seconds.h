// UTCSeconds: instants in whole seconds that reach back to the year 1, with their text
// "yyyy-MM-ddTHH:mm:ssZ". State files write a missing date as the distant past, the first instant
// of the year 1, which Date's nanoseconds since 1970 cannot hold.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pierwick {

using UTCSeconds = std::chrono::sys_seconds;

// 0001-01-01T00:00:00Z.
inline constexpr UTCSeconds distantPast{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

// "2026-12-17T07:50:35Z", for years 1 to 9999.
std::string utcSecondsText(UTCSeconds instant);

// Whether the text may carry a fraction of a second (".5"), which is then dropped.
enum class SecondFractions { refused, dropped };

// The instant of a text in that form with a real calendar date from the year 1, or nothing.
std::optional<UTCSeconds> parseUTCSeconds(std::string_view text, SecondFractions fractions);

}  // namespace pierwick
