// "settings.json": read once when the engine is built, and replaced whole when the settings are
// saved. It has no lock file: only the program's settings operation writes it, by atomic
// replacement, so a reader never sees half a file. Blocking: call these on the BlockingPool.
#pragma once

#include <filesystem>
#include <string>

#include "core/model/pierwick_settings.h"

namespace pierwick {

// The stored settings, or the defaults when the file is missing, unreadable, not JSON or not an
// object. Nothing is logged: a damaged value costs its own key only.
PierwickSettings loadSettings(const std::filesystem::path& file);
// Pretty JSON with sorted keys and "/" written as "\/".
std::string encodedSettings(const PierwickSettings& settings);
// Replaces the file; on failure the old one stays and PierwickError (ioError) says why.
void saveSettings(const PierwickSettings& settings, const std::filesystem::path& file);

}  // namespace pierwick
