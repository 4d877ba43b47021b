#include "core/base/utc_seconds.h"

#include <fmt/format.h>

namespace pierwick {
namespace {

using namespace std::chrono;

// The decimal number in text[offset, offset + width), or nothing when a byte is no digit.
std::optional<int> digitsAt(std::string_view text, std::size_t offset, std::size_t width) {
  if (offset + width > text.size()) {
    return std::nullopt;
  }
  int number = 0;
  for (const char digit : text.substr(offset, width)) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    number = number * 10 + (digit - '0');
  }
  return number;
}

bool separatorAt(std::string_view text, std::size_t offset, char separator) {
  return offset < text.size() && text[offset] == separator;
}

// Where the zone letter must stand: after the seconds, and after a fraction when one is allowed.
std::optional<std::size_t> zoneOffset(std::string_view text, SecondFractions fractions) {
  std::size_t zone = 19;
  if (fractions == SecondFractions::dropped && separatorAt(text, zone, '.')) {
    const std::size_t firstDigit = ++zone;
    while (zone < text.size() && text[zone] >= '0' && text[zone] <= '9') {
      ++zone;
    }
    if (zone == firstDigit) {
      return std::nullopt;
    }
  }
  return zone;
}

}  // namespace

std::string utcSecondsText(UTCSeconds instant) {
  const sys_days day = floor<days>(instant);
  const year_month_day calendar{day};
  const hh_mm_ss<seconds> time{instant - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(calendar.year()),
                     static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<UTCSeconds> parseUTCSeconds(std::string_view text, SecondFractions fractions) {
  const auto yearNumber = digitsAt(text, 0, 4);
  const auto monthNumber = digitsAt(text, 5, 2);
  const auto dayNumber = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  if (!yearNumber || !monthNumber || !dayNumber || !hour || !minute || !second ||
      !separatorAt(text, 4, '-') || !separatorAt(text, 7, '-') || !separatorAt(text, 10, 'T') ||
      !separatorAt(text, 13, ':') || !separatorAt(text, 16, ':')) {
    return std::nullopt;
  }
  const std::optional<std::size_t> zone = zoneOffset(text, fractions);
  if (!zone || *zone + 1 != text.size() || text[*zone] != 'Z') {
    return std::nullopt;
  }
  const year_month_day calendar{year{*yearNumber}, month{static_cast<unsigned>(*monthNumber)},
                                day{static_cast<unsigned>(*dayNumber)}};
  if (*yearNumber < 1 || !calendar.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return sys_days{calendar} + hours{*hour} + minutes{*minute} + seconds{*second};
}

}  // namespace pierwick
