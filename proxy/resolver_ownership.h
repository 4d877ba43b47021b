// Whose resolver drop-in is it: Pierwick judges the file by its content alone.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

// The text up to the first line feed, or all of it.
std::string_view firstLine(std::string_view text);

// True only for exactly the text that Pierwick writes for another install: four pieces at line
// feeds (the last empty), the managed header ending in a UUID other than `installID`, and a
// whole text equal to resolverText of that id and the port it names.
bool isOtherInstallResolver(std::string_view text, std::string_view installID);

}  // namespace pierwick
