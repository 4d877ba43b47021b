// TrackedFile: one lockfile a project tracks, with the install command to run when it changes
// and the folder to run it in.
#pragma once

#include <optional>
#include <string>

#include "core/base/json_fwd.h"

namespace pierwick {

struct TrackedFile {
  std::string path;  // relative to the project folder, e.g. "package-lock.json"
  std::optional<std::string> command;
  std::string folder;       // relative to the project folder; "." for the folder itself
  bool overridden = false;  // the command comes from the entry's install override
  bool operator==(const TrackedFile&) const = default;
};

void to_json(json& value, const TrackedFile& file);
void from_json(const json& value, TrackedFile& file);

}  // namespace pierwick
