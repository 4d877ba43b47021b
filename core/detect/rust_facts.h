// What a folder's Cargo.toml shows: a Rust crate, and whether it builds a program.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct RustFacts {
  std::string evidence;   // the folder's Cargo.toml
  bool runnable = false;  // src/main.rs exists or the manifest declares a [[bin]] target

  bool operator==(const RustFacts&) const = default;
};

namespace StackDetector {

std::optional<RustFacts> rustFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
