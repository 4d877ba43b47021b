#include "core/library/tracked_file.h"

#include "core/base/json.h"

namespace pierwick {

void to_json(json& value, const TrackedFile& file) {
  value = json{{"path", file.path}, {"folder", file.folder}, {"overridden", file.overridden}};
  putOptional(value, "command", file.command);
}

void from_json(const json& value, TrackedFile& file) {
  file.path = getRequired<std::string>(value, "path");
  file.command = getOptional<std::string>(value, "command");
  file.folder = getRequired<std::string>(value, "folder");
  file.overridden = getRequired<bool>(value, "overridden");
}

}  // namespace pierwick
