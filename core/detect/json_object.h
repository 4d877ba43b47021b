// The JSON manifests of detection (package.json, composer.json) are read by one rule: plain JSON,
// no comments, and only an object at the top counts.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pierwick::StackDetector {

std::optional<nlohmann::json> jsonObject(std::string_view text);

}  // namespace pierwick::StackDetector
