// ActivityCSV: the two CSV exports of the activity window: the summary (one row per group of a
// report) and the sessions (one row per session and calendar day). Rows end with "\r\n"; hours
// have two decimals with a point whatever the locale; a field that a spreadsheet would run as a
// formula gets a leading apostrophe.
#pragma once

#include <string>
#include <vector>

#include "core/activity/activity_report.h"

namespace pierwick::ActivityCSV {

std::string report(const ActivityReport& report);
std::string sessions(const std::vector<SessionRecord>& sessions, const DateInterval& period,
                     const ProjectNames& names, const ProjectTags& tags,
                     const ActivityCalendar& calendar);
// The rows as CSV text, each field guarded and quoted as needed.
std::string csvText(const std::vector<std::vector<std::string>>& rows);

}  // namespace pierwick::ActivityCSV
