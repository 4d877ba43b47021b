#include "core/state/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/pierwick_error.h"
#include "core/base/uuid.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

constexpr mode_t privateFileMode = 0600;
constexpr mode_t privateFolderMode = 0700;
// Under the umask, as any program's new files and folders.
constexpr mode_t defaultFileMode = 0666;
constexpr mode_t defaultFolderMode = 0777;

struct Modes {
  mode_t newFile;
  mode_t newFolder;
  std::optional<mode_t> kept;  // set exactly, umask or not, on the temporary file
};

void createFolders(const fs::path& folder, mode_t mode) {
  struct stat status {};
  if (folder.empty() || ::stat(folder.c_str(), &status) == 0) {
    if (!folder.empty() && !S_ISDIR(status.st_mode)) {
      throw PierwickError::posix(fmt::format("create folder {}", folder.string()), ENOTDIR);
    }
    return;
  }
  const fs::path parent = folder.parent_path();
  if (parent != folder) {
    createFolders(parent, mode);
  }
  // Another process may create it between the stat and here; that is as good as our own.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    throw PierwickError::posix(fmt::format("create folder {}", folder.string()), errno);
  }
}

// The temporary file of one write. Until the rename has happened, dropping it removes the file,
// so that no failure leaves a stray ".tmp" beside a state file.
class TemporaryFile {
public:
  TemporaryFile(fs::path path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
  ~TemporaryFile() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    if (!renamed_) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int descriptor() const { return descriptor_; }
  // Close can report a delayed write error (NFS, a full disk), so its result counts.
  int close() {
    const int result = ::close(descriptor_);
    descriptor_ = -1;
    return result;
  }
  void markRenamed() { renamed_ = true; }

private:
  fs::path path_;
  int descriptor_;
  bool renamed_ = false;
};

void writeAll(int descriptor, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw PierwickError::posix(fmt::format("write {}", name), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

fs::path folderOf(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string temporaryNameFor(const fs::path& target) {
  return fmt::format(".{}.{}.tmp", target.filename().string(), Uuid::random().uppercaseText());
}

// True for a name temporaryNameFor(target) could have made.
bool isTemporaryNameFor(std::string_view candidate, const std::string& targetName) {
  const std::string prefix = "." + targetName + ".";
  constexpr std::string_view suffix = ".tmp";
  if (!candidate.starts_with(prefix) || !candidate.ends_with(suffix)) {
    return false;
  }
  const std::string_view uuidText =
      candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
  const std::optional<Uuid> uuid = Uuid::parse(uuidText);
  return uuid && uuid->uppercaseText() == uuidText;
}

void replaceWhole(std::string_view bytes, const fs::path& target, const Modes& modes) {
  const fs::path folder = folderOf(target);
  createFolders(folder, modes.newFolder);

  const std::string temporaryName = temporaryNameFor(target);
  const fs::path temporaryPath = folder / temporaryName;
  const int descriptor = ::open(
      temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modes.newFile);
  if (descriptor < 0) {
    throw PierwickError::posix(fmt::format("create {}", temporaryName), errno);
  }
  TemporaryFile temporary(temporaryPath, descriptor);

  writeAll(temporary.descriptor(), bytes, temporaryName);
  if (modes.kept && ::fchmod(temporary.descriptor(), *modes.kept) != 0) {
    throw PierwickError::posix(fmt::format("set the permissions of {}", temporaryName), errno);
  }
  // Without this a crash soon after the rename can leave the target empty: the rename may reach
  // the disk before the data does.
  if (::fsync(temporary.descriptor()) != 0) {
    throw PierwickError::posix(fmt::format("fsync {}", temporaryName), errno);
  }
  if (temporary.close() != 0) {
    throw PierwickError::posix(fmt::format("close {}", temporaryName), errno);
  }
  if (::rename(temporaryPath.c_str(), target.c_str()) != 0) {
    throw PierwickError::posix(fmt::format("rename {}", temporaryName), errno);
  }
  temporary.markRenamed();

  // The rename itself lives in the folder; flushing it makes the new content survive a crash.
  // The content is in place whatever this answers, so a failure here is not the caller's.
  const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderDescriptor >= 0) {
    ::fsync(folderDescriptor);
    ::close(folderDescriptor);
  }
}

}  // namespace

void writeAtomically(std::string_view bytes, const fs::path& target) {
  replaceWhole(bytes, target, Modes{privateFileMode, privateFolderMode, std::nullopt});
}

void removeTemporaryFilesOfKilledWriters(const fs::path& target) {
  const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return;
  }
  DIR* const entries = ::fdopendir(folder);
  if (entries == nullptr) {
    ::close(folder);
    return;
  }
  const std::string targetName = target.filename().string();
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(entries)) {
    if (isTemporaryNameFor(entry->d_name, targetName)) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  // Without AT_REMOVEDIR, a folder of that name fails to unlink and stays.
  for (const std::string& leftover : leftovers) {
    ::unlinkat(::dirfd(entries), leftover.c_str(), 0);
  }
  ::closedir(entries);
}

void writeTextPreservingPermissions(std::string_view text, const fs::path& target) {
  // Resolving first writes through a link and leaves the link itself in place.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(target, error);
  if (error) {
    resolved = target;
  }
  std::optional<mode_t> kept;
  struct stat status {};
  if (::stat(resolved.c_str(), &status) == 0) {
    kept = status.st_mode & 07777;
  }
  replaceWhole(text, resolved, Modes{defaultFileMode, defaultFolderMode, kept});
}

void createPrivateFolders(const fs::path& folder) { createFolders(folder, privateFolderMode); }

std::expected<std::string, RegularFileReadError> readRegularFile(const fs::path& path,
                                                                 std::uint64_t limit,
                                                                 SymbolicLinks links) {
  const bool resolve = links == SymbolicLinks::resolve;
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer that never comes.
  const int descriptor = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (resolve ? 0 : O_NOFOLLOW));
  if (descriptor < 0) {
    // Without resolving, a link is an item of its own, and not a regular file.
    struct stat status {};
    if (!resolve && errno == ELOOP && ::lstat(path.c_str(), &status) == 0) {
      return std::unexpected(RegularFileReadError::notRegularFile);
    }
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
      return std::unexpected(RegularFileReadError::unavailable);
    }
    // It exists but cannot be opened: tell a folder or device from an unreadable file.
    if ((resolve ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
      return std::unexpected(RegularFileReadError::unavailable);
    }
    return std::unexpected(S_ISREG(status.st_mode) ? RegularFileReadError::unreadable
                                                   : RegularFileReadError::notRegularFile);
  }
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  return readOpenedRegularFile(descriptor, limit);
}

std::expected<std::string, RegularFileReadError> readOpenedRegularFile(int descriptor,
                                                                       std::uint64_t limit) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return std::unexpected(RegularFileReadError::unavailable);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(RegularFileReadError::notRegularFile);
  }
  if (static_cast<std::uint64_t>(status.st_size) > limit) {
    return std::unexpected(RegularFileReadError::tooLarge);
  }

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(RegularFileReadError::unreadable);
    }
    if (count == 0) {
      return bytes;
    }
    // The file may have grown since the fstat.
    if (bytes.size() + static_cast<std::uint64_t>(count) > limit) {
      return std::unexpected(RegularFileReadError::tooLarge);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace pierwick
