#include "core/activity/activity_csv.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

namespace pierwick::ActivityCSV {
namespace {

// Spreadsheets run a field that starts with one of these as a formula; a tab or a carriage
// return ahead of one hides it from a check of the first character alone.
bool startsLikeAFormula(std::string_view field) {
  return !field.empty() &&
         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

std::string guarded(std::string field) {
  if (startsLikeAFormula(field)) {
    field.insert(field.begin(), '\'');
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    return field;
  }
  std::string quoted = "\"";
  for (const char character : field) {
    quoted += character;
    if (character == '"') {
      quoted += '"';
    }
  }
  quoted += '"';
  return quoted;
}

std::string hours(double seconds) { return fmt::format("{:.2f}", seconds / 3600); }

std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (const std::string& text : texts) {
    if (!result.empty()) {
      result += ';';
    }
    result += text;
  }
  return result;
}

std::string dayText(Date date, const ActivityCalendar& calendar) {
  const ActivityCalendar::Fields fields = calendar.fields(date);
  return fmt::format("{:04}-{:02}-{:02}", fields.year, fields.month, fields.day);
}

std::string minuteText(Date date, const ActivityCalendar& calendar) {
  const ActivityCalendar::Fields fields = calendar.fields(date);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", fields.year, fields.month, fields.day,
                     fields.hour, fields.minute);
}

}  // namespace

std::string csvText(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t index = 0; index < row.size(); ++index) {
      if (index > 0) {
        text += ',';
      }
      text += guarded(row[index]);
    }
    text += "\r\n";
  }
  return text;
}

std::string report(const ActivityReport& report) {
  std::vector<std::vector<std::string>> rows{
      {"group", "runtime_hours", "unconfirmed_hours", "sessions", "crashes"}};
  for (const ActivityGroupTotal& total : report.totals) {
    rows.push_back({total.group.name, hours(total.runtime), hours(total.unconfirmed),
                    std::to_string(total.sessions), std::to_string(total.crashes)});
  }
  return csvText(rows);
}

std::string sessions(const std::vector<SessionRecord>& sessions, const DateInterval& period,
                     const ProjectNames& names, const ProjectTags& tags,
                     const ActivityCalendar& calendar) {
  std::vector<const SessionRecord*> ordered;
  for (const SessionRecord& session : sessions) {
    ordered.push_back(&session);
  }
  std::stable_sort(
      ordered.begin(), ordered.end(), [](const SessionRecord* left, const SessionRecord* right) {
        return std::make_tuple(left->start, left->app.description(), left->id.description()) <
               std::make_tuple(right->start, right->app.description(), right->id.description());
      });
  std::vector<std::vector<std::string>> rows{{"date", "project", "tags_now", "tags_at_session",
                                              "start", "end", "runtime_hours", "unconfirmed_hours",
                                              "recovered"}};
  for (const SessionRecord* session : ordered) {
    if (!session->overlaps(period)) {
      continue;
    }
    DaySeconds pieces = ActivityReport::awakeByDay(session->intervals, period, calendar);
    const bool endsInPeriod = session->end <= period.end;
    const double unconfirmed = endsInPeriod ? session->unconfirmed : 0;
    const Date lastMoment =
        session->end > session->start ? session->end - std::chrono::milliseconds(1) : session->end;
    const Date lastDay = calendar.startOfDay(lastMoment);
    const bool hasLastDay =
        std::any_of(pieces.begin(), pieces.end(),
                    [&lastDay](const auto& piece) { return piece.first == lastDay; });
    if (endsInPeriod && !hasLastDay) {
      pieces.emplace_back(lastDay, 0.0);
      std::stable_sort(pieces.begin(), pieces.end(), [](const auto& left, const auto& right) {
        return left.first < right.first;
      });
    }
    const auto currentTags = tags.find(session->app);
    const std::string tagsNow = currentTags == tags.end() ? "" : joined(currentTags->second);
    for (const auto& [day, seconds] : pieces) {
      const Date dayEnd = calendar.adding(day, ActivityCalendar::Unit::day, 1).value_or(period.end);
      const Date rowStart = std::max({period.start, day, session->start});
      const Date rowEnd = std::min({period.end, dayEnd, session->end});
      rows.push_back({dayText(day, calendar), ActivityReport::projectName(*session, names), tagsNow,
                      joined(session->tags), minuteText(rowStart, calendar),
                      minuteText(rowEnd, calendar), hours(seconds),
                      hours(day == lastDay ? unconfirmed : 0),
                      session->recovered ? "true" : "false"});
    }
  }
  return csvText(rows);
}

}  // namespace pierwick::ActivityCSV
