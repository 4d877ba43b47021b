#include "core/domains/record_date.h"

#include <fmt/format.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using namespace std::chrono;

// The digits of text[from, from + count), or nothing when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
  int number = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

}  // namespace

RecordDate recordDate(Date date) { return time_point_cast<microseconds>(date); }

std::string recordDateText(RecordDate date) {
  const sys_days day = floor<days>(date);
  const year_month_day calendar{day};
  const hh_mm_ss<seconds> time{floor<seconds>(date - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(calendar.year()),
                     static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<RecordDate> parseRecordDate(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ssZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto yearNumber = digits(text, 0, 4);
  const auto monthNumber = digits(text, 5, 2);
  const auto dayNumber = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!yearNumber || !monthNumber || !dayNumber || !hour || !minute || !second || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const year_month_day calendar{year{*yearNumber}, month{static_cast<unsigned>(*monthNumber)},
                                day{static_cast<unsigned>(*dayNumber)}};
  if (!calendar.ok()) {
    return std::nullopt;
  }
  return RecordDate{sys_days{calendar} + hours{*hour} + minutes{*minute} + seconds{*second}};
}

RecordDate recordDateOrDistantPast(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return distantPast;
  }
  return parseRecordDate(found->get_ref<const std::string&>()).value_or(distantPast);
}

}  // namespace pierwick
