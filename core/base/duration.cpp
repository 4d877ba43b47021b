#include "core/base/duration.h"

#include "core/base/json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace pierwick {
namespace {

struct Unit {
  std::string_view suffix;
  double secondsPerUnit;
};

// Tried in this order, so that "ms" is never read as minutes followed by an "s".
constexpr std::array<Unit, 3> units = {{{"ms", 0.001}, {"s", 1}, {"m", 60}}};

// 2^63 milliseconds: the first count a configured duration may not reach.
constexpr double millisecondLimit = 9223372036854775808.0;

bool isDurationNumber(std::string_view number) {
  const auto isDigitOrStop = [](char character) {
    return (character >= '0' && character <= '9') || character == '.';
  };
  return !number.empty() && std::ranges::all_of(number, isDigitOrStop) &&
         std::ranges::count(number, '.') <= 1 && number != ".";
}

}  // namespace

std::chrono::nanoseconds Duration::toChrono() const {
  constexpr Attoseconds perNanosecond = 1'000'000'000;
  const Attoseconds nanoseconds = attoseconds_ / perNanosecond;
  const Attoseconds limit = std::numeric_limits<std::int64_t>::max();
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::clamp<Attoseconds>(nanoseconds, -limit, limit)));
}

std::optional<Duration> parseDuration(std::string_view text) {
  const auto unit = std::ranges::find_if(
      units, [text](const Unit& candidate) { return text.ends_with(candidate.suffix); });
  if (unit == units.end()) {
    return std::nullopt;
  }
  const std::string_view number = text.substr(0, text.size() - unit->suffix.size());
  if (!isDurationNumber(number)) {
    return std::nullopt;
  }
  // The number holds only digits and at most one full stop, so strtod reads all of it.
  const double value = std::strtod(std::string(number).c_str(), nullptr);
  const double milliseconds = std::round(unit->secondsPerUnit * value * 1000);
  if (!std::isfinite(milliseconds) || milliseconds >= millisecondLimit) {
    return std::nullopt;
  }
  return Duration::milliseconds(static_cast<std::int64_t>(milliseconds));
}

std::string durationText(Duration duration) {
  const double seconds = duration.secondsValue();
  if (seconds < 1) {
    return fmt::format("{}ms", static_cast<long long>(std::round(seconds * 1000)));
  }
  if (seconds >= 60 && std::fmod(seconds, 60) == 0) {
    return fmt::format("{}m", static_cast<long long>(seconds / 60));
  }
  if (seconds != std::floor(seconds)) {
    return fmt::format("{:.1f}s", seconds);
  }
  return fmt::format("{}s", static_cast<long long>(seconds));
}

void to_json(json& value, const Duration& duration) {
  const Duration::Attoseconds count = duration.attosecondCount();
  value = json::array({static_cast<std::int64_t>(count >> 64), static_cast<std::uint64_t>(count)});
}

void from_json(const json& value, Duration& duration) {
  const auto isLowWord = [](const json& word) {
    return word.is_number_unsigned() || (word.is_number_integer() && word.get<std::int64_t>() >= 0);
  };
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
      !isLowWord(value[1])) {
    throw DecodeError("a duration is an array of two integers [high, low]");
  }
  const auto high = static_cast<Duration::Attoseconds>(value[0].get<std::int64_t>());
  const auto low = static_cast<Duration::Attoseconds>(value[1].get<std::uint64_t>());
  duration = Duration::attoseconds(high * (Duration::Attoseconds{1} << 64) + low);
}

}  // namespace pierwick
