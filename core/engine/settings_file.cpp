#include "core/engine/settings_file.h"

#include "core/base/json.h"
#include "core/state/atomic_write.h"

namespace pierwick {

namespace {

// Settings are a few kilobytes; anything far larger is not a settings file.
constexpr std::uintmax_t largestSettingsFile = 4 * 1024 * 1024;

}  // namespace

PierwickSettings loadSettings(const std::filesystem::path& file) {
  const std::expected<std::string, RegularFileReadError> bytes =
      readRegularFile(file, largestSettingsFile, SymbolicLinks::resolve);
  if (!bytes) {
    return PierwickSettings{};
  }
  const json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) {
    return PierwickSettings{};
  }
  return decodeSettings(value);
}

std::string encodedSettings(const PierwickSettings& settings) { return prettyJSON(settings); }

void saveSettings(const PierwickSettings& settings, const std::filesystem::path& file) {
  writeAtomically(encodedSettings(settings), file);
}

}  // namespace pierwick
