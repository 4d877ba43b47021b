#include "core/activity/history_records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace pierwick {

double secondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

Date addingSeconds(Date date, double seconds) {
  return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

double AwakeInterval::duration() const { return std::max(0.0, secondsBetween(start, end)); }

std::optional<AwakeInterval> AwakeInterval::clipped(const DateInterval& window) const {
  const AwakeInterval inside{std::max(start, window.start), std::min(end, window.end)};
  if (inside.end <= inside.start) {
    return std::nullopt;
  }
  return inside;
}

std::vector<AwakeInterval> AwakeInterval::subtracting(const AwakeInterval& gap) const {
  if (!(gap.end > start && gap.start < end)) {
    return {*this};
  }
  std::vector<AwakeInterval> parts;
  if (gap.start > start) {
    parts.push_back({start, gap.start});
  }
  if (gap.end < end) {
    parts.push_back({gap.end, end});
  }
  return parts;
}

double awakeSeconds(const std::vector<AwakeInterval>& intervals, Date from, Date to) {
  if (!(to > from)) {
    return 0;
  }
  double total = 0;
  for (const AwakeInterval& interval : intervals) {
    if (const auto inside = interval.clipped({from, to})) {
      total += secondsBetween(inside->start, inside->end);
    }
  }
  return total;
}

double SessionRecord::runtime() const {
  double total = 0;
  for (const AwakeInterval& interval : intervals) {
    total += interval.duration();
  }
  return total;
}

bool SessionRecord::overlaps(const DateInterval& window) const {
  return start < window.end && (end > window.start || start >= window.start);
}

namespace {

constexpr std::array<std::pair<RunEndReason, std::string_view>, 5> reasonTexts{{
    {RunEndReason::requested, "requested"},
    {RunEndReason::crashed, "crashed"},
    {RunEndReason::exited, "exited"},
    {RunEndReason::failedToStart, "failedToStart"},
    {RunEndReason::recovered, "recovered"},
}};

}  // namespace

std::string_view runEndReasonText(RunEndReason reason) {
  for (const auto& [candidate, text] : reasonTexts) {
    if (candidate == reason) {
      return text;
    }
  }
  return {};
}

std::optional<RunEndReason> runEndReasonFromText(std::string_view text) {
  for (const auto& [reason, candidate] : reasonTexts) {
    if (candidate == text) {
      return reason;
    }
  }
  return std::nullopt;
}

const AppID& HistoryLine::app() const {
  return std::visit([](const auto& value) -> const AppID& { return value.app; }, record);
}

Date HistoryLine::start() const {
  return std::visit([](const auto& value) { return value.start; }, record);
}

Date HistoryLine::end() const {
  return std::visit([](const auto& value) { return value.end; }, record);
}

bool HistoryLine::isLive() const {
  return std::visit([](const auto& value) { return value.isLive; }, record);
}

}  // namespace pierwick
