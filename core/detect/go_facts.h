// What a folder's go.mod shows: where its main package is.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct GoFacts {
  std::string evidence;  // the folder's go.mod
  // "." for the folder's own main.go, "./cmd/<name>" when exactly one cmd subfolder holds one.
  std::optional<std::string> mainPackage;

  bool operator==(const GoFacts&) const = default;
};

namespace StackDetector {

std::optional<GoFacts> goFacts(const DetectionFiles& files);
// The file `name` of the folder can be read and says "package main".
bool declaresPackageMain(const DetectionFiles& files, std::string_view name);

}  // namespace StackDetector
}  // namespace pierwick
