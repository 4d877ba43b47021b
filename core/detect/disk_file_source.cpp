#include "core/detect/disk_file_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/utf8.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace {

// ".." is refused before the kernel sees it: RESOLVE_BENEATH would allow "a/../b", and the memory
// and git sources never resolve it.
bool climbsOut(std::string_view normalized) {
  while (!normalized.empty()) {
    const std::size_t slash = normalized.find('/');
    if (normalized.substr(0, slash) == "..") {
      return true;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    normalized.remove_prefix(slash + 1);
  }
  return false;
}

// The normalised path cut before its last component: the parent ("" for the root's entries) and
// the entry's name.
std::pair<std::string, std::string> parentAndName(const std::string& normalized) {
  const std::size_t slash = normalized.rfind('/');
  if (slash == std::string::npos) {
    return {"", normalized};
  }
  return {normalized.substr(0, slash), normalized.substr(slash + 1)};
}

class Descriptor {
public:
  explicit Descriptor(int value) : value_(value) {}
  ~Descriptor() {
    if (value_ >= 0) {
      ::close(value_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return value_; }
  int release() { return std::exchange(value_, -1); }

private:
  int value_;
};

// A descriptor of the normalised path opened with `flags` beneath `root`, or -1.
int openBeneath(int root, const std::string& normalized, int flags) {
  if (root < 0 || climbsOut(normalized)) {
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* relative = normalized.empty() ? "." : normalized.c_str();
  while (true) {
    const long descriptor = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    // openat2 returns EAGAIN when a rename elsewhere raced the lookup; it is worth another try.
    if (descriptor >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return static_cast<int>(descriptor);
    }
  }
}

// The item's status; a final link is followed only when `followFinalLink` says so.
std::optional<struct stat> statusBeneath(int root, std::string_view path, bool followFinalLink) {
  const std::string normalized = normalizedPath(path);
  struct stat result {};
  if (normalized.empty()) {
    if (root < 0 || ::fstat(root, &result) != 0) {
      return std::nullopt;
    }
    return result;
  }
  const auto [parent, name] = parentAndName(normalized);
  if (name == "..") {
    return std::nullopt;
  }
  const int flags = followFinalLink ? 0 : AT_SYMLINK_NOFOLLOW;
  // An entry of the root itself needs no folder opened: one name, not "..", cannot lead out.
  if (parent.empty()) {
    return ::fstatat(root, name.c_str(), &result, flags) == 0 ? std::optional(result)
                                                              : std::nullopt;
  }
  const Descriptor folder(openBeneath(root, parent, O_PATH | O_DIRECTORY));
  if (folder.get() < 0 || ::fstatat(folder.get(), name.c_str(), &result, flags) != 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace

DiskFileSource::DiskFileSource(const std::filesystem::path& root)
    : root_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

DiskFileSource::~DiskFileSource() {
  if (root_ >= 0) {
    ::close(root_);
  }
}

bool DiskFileSource::exists(std::string_view path) const {
  return statusBeneath(root_, path, true).has_value();
}

bool DiskFileSource::isDirectory(std::string_view path) const {
  const std::optional<struct stat> found = statusBeneath(root_, path, false);
  return found && S_ISDIR(found->st_mode);
}

bool DiskFileSource::isSymbolicLink(std::string_view path) const {
  const std::optional<struct stat> found = statusBeneath(root_, path, false);
  return found && S_ISLNK(found->st_mode);
}

std::optional<std::string> DiskFileSource::readText(std::string_view path,
                                                    std::uint64_t maxBytes) const {
  const std::string normalized = normalizedPath(path);
  if (normalized.empty()) {
    return std::nullopt;
  }
  const Descriptor file(openBeneath(root_, normalized, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    return std::nullopt;
  }
  std::expected<std::string, RegularFileReadError> text =
      readOpenedRegularFile(file.get(), maxBytes);
  if (!text || !isValidUTF8(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<std::string> DiskFileSource::list(std::string_view path) const {
  Descriptor folder(openBeneath(root_, normalizedPath(path), O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) {
    return {};
  }
  DIR* stream = ::fdopendir(folder.get());
  if (stream == nullptr) {
    return {};
  }
  folder.release();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(stream);
  return names;
}

}  // namespace pierwick
