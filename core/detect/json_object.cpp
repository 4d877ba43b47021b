#include "core/detect/json_object.h"

namespace pierwick::StackDetector {

std::optional<nlohmann::json> jsonObject(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                               /*ignore_comments=*/false);
  if (!value.is_object()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace pierwick::StackDetector
