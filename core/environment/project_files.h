// ProjectFiles: how the environment check reaches a project's files. The user's own projects are
// read where their paths lead; apps from GitHub only strictly beneath their folder, so that a
// requirement file, env file or template that is a link out of it (or an absolute path, or a
// "..") reads as missing instead of showing what lies elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/state/atomic_write.h"

namespace pierwick {

class ProjectFiles {
public:
  enum class Reach { anywhere, beneathRoot };

  ProjectFiles(std::filesystem::path root, Reach reach) : root_(std::move(root)), reach_(reach) {}

  const std::filesystem::path& root() const { return root_; }

  // Whether something exists at `path` (absolute, or relative to the root), links followed;
  // `notFolder` asks for something other than a folder.
  bool exists(const std::string& path, bool notFolder = false) const;
  // The regular file at `path` when it is at most `limit` bytes; links followed. Never throws.
  std::expected<std::string, RegularFileReadError> read(const std::string& path,
                                                        std::uint64_t limit) const;

private:
  std::filesystem::path root_;
  Reach reach_;
};

}  // namespace pierwick
