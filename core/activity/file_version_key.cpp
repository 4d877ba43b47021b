#include "core/activity/file_version_key.h"

#include <sys/stat.h>

namespace pierwick {

std::optional<FileVersionKey> FileVersionKey::of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileVersionKey{static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_size),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace pierwick
