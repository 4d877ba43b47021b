// FileVersionKey: one version of a file as stat tells it (inode, size, modification time), so a
// cache notices an append or a replacement by another process without reading the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pierwick {

struct FileVersionKey {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  // The key of `path`, or nothing when stat fails (a missing file included).
  static std::optional<FileVersionKey> of(const std::filesystem::path& path);
  bool operator==(const FileVersionKey&) const = default;
};

}  // namespace pierwick
