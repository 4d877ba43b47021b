// FolderStatus: what the engine knows of a folder offered to it. Travels in process only.
#pragma once

#include <variant>

#include "core/base/identifiers.h"

namespace pierwick {

namespace folderStatus {
// An app is registered at the folder already (folders compared in canonical form).
struct Registered {
  AppID app;
  bool operator==(const Registered&) const = default;
};
// The folder holds a "pierwick.yaml".
struct HasConfig {
  bool operator==(const HasConfig&) const = default;
};
struct NeedsConfig {
  bool operator==(const NeedsConfig&) const = default;
};
}  // namespace folderStatus

using FolderStatus =
    std::variant<folderStatus::Registered, folderStatus::HasConfig, folderStatus::NeedsConfig>;

}  // namespace pierwick
