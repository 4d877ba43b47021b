// What a folder's Gemfile shows: Ruby, and whether it is a Rails app.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct RubyFacts {
  std::string evidence;  // the folder's Gemfile
  bool rails = false;    // the Gemfile declares the rails gem
  bool hasBinRails = false;

  bool operator==(const RubyFacts&) const = default;
};

namespace StackDetector {

std::optional<RubyFacts> rubyFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
