// What a folder's package.json shows: its scripts, its package manager and its framework.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/detect/detection_files.h"
#include "core/detect/stack_chip.h"

namespace pierwick {

struct NodeFacts {
  std::string evidence;                        // the folder's package.json
  std::map<std::string, std::string> scripts;  // string-valued scripts only
  PackageManager packageManager = PackageManager::npm;
  std::optional<StackKind> framework;

  bool operator==(const NodeFacts&) const = default;
};

namespace StackDetector {

std::optional<NodeFacts> nodeFacts(const DetectionFiles& files);
// A lock file in the folder, then one at the project root (a workspace package inherits the
// root's manager), then the "packageManager" field's name, else npm.
PackageManager packageManager(const DetectionFiles& files,
                              std::optional<std::string_view> packageManagerField);

}  // namespace StackDetector
}  // namespace pierwick
