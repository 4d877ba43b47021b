#include "core/domains/record_date.h"

#include "core/base/json.h"

namespace pierwick {

RecordDate recordDate(Date date) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(date);
}

std::string recordDateText(RecordDate date) {
  return utcSecondsText(std::chrono::floor<std::chrono::seconds>(date));
}

std::optional<RecordDate> parseRecordDate(std::string_view text) {
  return parseUTCSeconds(text, SecondFractions::refused);
}

RecordDate recordDateOrDistantPast(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return distantPast;
  }
  return parseRecordDate(found->get_ref<const std::string&>()).value_or(distantPast);
}

}  // namespace pierwick
