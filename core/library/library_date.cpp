#include "core/library/library_date.h"

namespace pierwick {

std::string libraryDateText(LibraryDate date) { return utcSecondsText(date); }

std::optional<LibraryDate> parseLibraryDate(std::string_view text) {
  return parseUTCSeconds(text, SecondFractions::dropped);
}

LibraryDate currentLibraryDate() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace pierwick
