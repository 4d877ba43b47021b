// WorktreeFolderProbe: what is at a worktree copy's folder, told carefully enough that a copy is
// dropped only when its folder is surely gone: a folder counts as absent only when its parent
// can be inspected, so an unmounted disk, a missing parent or a permission problem never does.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace pierwick {

struct FolderProbeResult {
  struct Unavailable {
    std::string reason;  // "volume not available" or the system's words for the error
    bool operator==(const Unavailable&) const = default;
  };
  struct Exists {
    bool operator==(const Exists&) const = default;
  };
  struct Absent {
    bool operator==(const Absent&) const = default;
  };

  std::variant<Unavailable, Exists, Absent> value;
  bool operator==(const FolderProbeResult&) const = default;
};

namespace WorktreeFolderProbe {

inline constexpr std::string_view volumeNotAvailable = "volume not available";

// Exists when the path itself is there (links not followed). A missing path on a removable
// volume (/media/<user>/<volume>, /run/media/<user>/<volume>, /mnt/<volume>) whose volume folder
// is gone is unavailable; otherwise it is absent only when its parent is a folder this process
// may read and search. Reads the file system: call it off any strand.
FolderProbeResult probe(std::string_view path);

}  // namespace WorktreeFolderProbe
}  // namespace pierwick
