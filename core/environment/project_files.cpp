#include "core/environment/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/state/read_beneath.h"

namespace pierwick {
namespace {

bool isAbsolute(const std::string& path) { return path.starts_with('/'); }

// The mode of what `relative` names beneath `folder`, or nothing when the kernel would have to
// step out of the folder to reach it.
std::optional<mode_t> modeBeneath(const std::filesystem::path& folder,
                                  const std::string& relative) {
  const int descriptor = openBeneath(folder, relative, O_PATH);
  if (descriptor < 0) {
    return std::nullopt;
  }
  struct stat status {};
  const bool known = ::fstat(descriptor, &status) == 0;
  ::close(descriptor);
  return known ? std::optional<mode_t>(status.st_mode) : std::nullopt;
}

std::optional<mode_t> modeAt(const std::filesystem::path& location) {
  struct stat status {};
  if (::stat(location.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status.st_mode;
}

}  // namespace

bool ProjectFiles::exists(const std::string& path, bool notFolder) const {
  std::optional<mode_t> mode;
  if (reach_ == Reach::beneathRoot) {
    mode = isAbsolute(path) ? std::nullopt : modeBeneath(root_, path);
  } else {
    mode = modeAt(isAbsolute(path) ? std::filesystem::path(path) : root_ / path);
  }
  return mode && !(notFolder && S_ISDIR(*mode));
}

std::expected<std::string, RegularFileReadError> ProjectFiles::read(const std::string& path,
                                                                    std::uint64_t limit) const {
  if (reach_ == Reach::beneathRoot) {
    if (isAbsolute(path)) {
      return std::unexpected(RegularFileReadError::unavailable);
    }
    return readBeneath(root_, path, limit);
  }
  return readRegularFile(isAbsolute(path) ? std::filesystem::path(path) : root_ / path, limit,
                         SymbolicLinks::resolve);
}

}  // namespace pierwick
