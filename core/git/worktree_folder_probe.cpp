#include "core/git/worktree_folder_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/state/canonical_path.h"

namespace pierwick {
namespace {

// The folder of the removable volume that `path` lies on, when it lies on one.
std::optional<std::filesystem::path> volumeFolder(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const std::filesystem::path& component : path) {
    components.push_back(component.string());
  }
  std::size_t depth = 0;  // components of the volume folder, "/" included
  if (components.size() >= 3 && components[1] == "mnt") {
    depth = 3;
  } else if (components.size() >= 4 && components[1] == "media") {
    depth = 4;
  } else if (components.size() >= 5 && components[1] == "run" && components[2] == "media") {
    depth = 5;
  } else {
    return std::nullopt;
  }
  std::filesystem::path folder;
  for (std::size_t index = 0; index < depth; ++index) {
    folder /= components[index];
  }
  return folder;
}

bool isInspectableFolder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         ::access(folder.c_str(), R_OK | X_OK) == 0;
}

FolderProbeResult unavailable(std::string reason) {
  return {FolderProbeResult::Unavailable{std::move(reason)}};
}

}  // namespace

FolderProbeResult WorktreeFolderProbe::probe(std::string_view path) {
  const std::filesystem::path standardised(standardisedPath(path));
  struct stat status {};
  if (::lstat(standardised.c_str(), &status) == 0) {
    return {FolderProbeResult::Exists{}};
  }
  const int error = errno;
  if (error != ENOENT) {
    return unavailable(std::generic_category().message(error));
  }
  if (const std::optional<std::filesystem::path> volume = volumeFolder(standardised)) {
    struct stat volumeStatus {};
    if (::lstat(volume->c_str(), &volumeStatus) != 0) {
      return unavailable(std::string(volumeNotAvailable));
    }
  }
  if (isInspectableFolder(standardised.parent_path())) {
    return {FolderProbeResult::Absent{}};
  }
  return unavailable(std::string(volumeNotAvailable));
}

}  // namespace pierwick
