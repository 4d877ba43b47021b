#include "core/library/library_date.h"

#include <charconv>

#include <fmt/format.h>

namespace pierwick {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hh_mm_ss;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The digits of text[offset, offset + width) as a number, or nothing.
std::optional<int> digitsAt(std::string_view text, std::size_t offset, std::size_t width) {
  if (offset + width > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  const char* first = text.data() + offset;
  const char* last = first + width;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || *first == '-' || *first == '+') {
    return std::nullopt;
  }
  return value;
}

bool separatorAt(std::string_view text, std::size_t offset, char separator) {
  return offset < text.size() && text[offset] == separator;
}

}  // namespace

LibraryDate distantPast() { return sys_days(std::chrono::year(1) / std::chrono::January / 1); }

std::string libraryDateText(LibraryDate date) {
  const sys_days day = floor<days>(date);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(date - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<LibraryDate> parseLibraryDate(std::string_view text) {
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !separatorAt(text, 4, '-') ||
      !separatorAt(text, 7, '-') || !separatorAt(text, 10, 'T') || !separatorAt(text, 13, ':') ||
      !separatorAt(text, 16, ':')) {
    return std::nullopt;
  }
  std::size_t zone = 19;
  if (separatorAt(text, zone, '.')) {
    ++zone;
    const std::size_t fractionStart = zone;
    while (zone < text.size() && text[zone] >= '0' && text[zone] <= '9') {
      ++zone;
    }
    if (zone == fractionStart) {
      return std::nullopt;
    }
  }
  if (zone + 1 != text.size() || text[zone] != 'Z') {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (*year < 1 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         seconds(*second);
}

LibraryDate currentLibraryDate() { return floor<seconds>(std::chrono::system_clock::now()); }

}  // namespace pierwick
