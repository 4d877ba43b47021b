// What a folder's composer.json shows: PHP, and whether it is a Laravel app.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct PHPFacts {
  std::string evidence;  // the folder's composer.json
  bool laravel = false;  // "require" (not "require-dev") holds laravel/framework
  bool hasArtisan = false;

  bool operator==(const PHPFacts&) const = default;
};

namespace StackDetector {

std::optional<PHPFacts> phpFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
