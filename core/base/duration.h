// Duration: a span of time as a signed 128-bit count of attoseconds, the one duration type of
// configurations, clocks and messages. Configured durations are whole milliseconds, read by
// parseDuration ("500ms", "5s", "2m"); durationText writes one back for log lines and messages.
// In JSON a duration is [high, low]: the upper 64 bits signed, then the lower 64 unsigned.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

class Duration {
public:
  __extension__ using Attoseconds = __int128;
  static constexpr Attoseconds attosecondsPerSecond = 1'000'000'000'000'000'000;

  constexpr Duration() = default;

  static constexpr Duration attoseconds(Attoseconds count) { return Duration(count); }
  static constexpr Duration nanoseconds(std::int64_t count) {
    return Duration(Attoseconds{count} * 1'000'000'000);
  }
  static constexpr Duration milliseconds(std::int64_t count) {
    return Duration(Attoseconds{count} * 1'000'000'000'000'000);
  }
  static constexpr Duration seconds(std::int64_t count) {
    return Duration(Attoseconds{count} * attosecondsPerSecond);
  }
  template <class Rep, class Period>
  static constexpr Duration from(std::chrono::duration<Rep, Period> duration) {
    return nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
  }

  constexpr Attoseconds attosecondCount() const { return attoseconds_; }
  constexpr double secondsValue() const {
    return static_cast<double>(attoseconds_ / attosecondsPerSecond) +
           static_cast<double>(attoseconds_ % attosecondsPerSecond) / 1e18;
  }
  // Whole nanoseconds, rounded towards zero and kept within the range of std::chrono.
  std::chrono::nanoseconds toChrono() const;

  constexpr Duration operator+(Duration other) const {
    return Duration(attoseconds_ + other.attoseconds_);
  }
  constexpr Duration operator-(Duration other) const {
    return Duration(attoseconds_ - other.attoseconds_);
  }
  constexpr Duration operator*(std::int64_t factor) const {
    return Duration(attoseconds_ * factor);
  }
  constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
  constexpr Duration& operator-=(Duration other) { return *this = *this - other; }
  constexpr auto operator<=>(const Duration&) const = default;

private:
  explicit constexpr Duration(Attoseconds attoseconds) : attoseconds_(attoseconds) {}

  Attoseconds attoseconds_ = 0;
};

// The whole milliseconds that `text` names with a unit of ms, s or m, or nothing. Nothing is
// trimmed, and units are case-sensitive: "5s" and ".5s" read, "5 s", "5S", "5" and "-5s" do not.
std::optional<Duration> parseDuration(std::string_view text);

// "500ms", "1s", "2.5s", "90s", "2m": the shortest of these forms that fits.
std::string durationText(Duration duration);

void to_json(json& value, const Duration& duration);
void from_json(const json& value, Duration& duration);

}  // namespace pierwick
