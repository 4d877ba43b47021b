// LibraryDate: the instants of library records, in whole seconds. Unlike Date it reaches back to
// the year 1, because an entry read without a date added holds the first instant of that year.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/utc_seconds.h"

namespace pierwick {

using LibraryDate = UTCSeconds;

// "2026-12-17T07:50:35Z": UTC, whole seconds, years 1 to 9999.
std::string libraryDateText(LibraryDate date);
// The date of such a text (a fraction of a second is accepted and dropped), or nothing.
std::optional<LibraryDate> parseLibraryDate(std::string_view text);
// Now, in whole seconds.
LibraryDate currentLibraryDate();

}  // namespace pierwick
