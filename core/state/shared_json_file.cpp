#include "core/state/shared_json_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "core/base/logger.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

const Logger& log() {
  static const Logger logger("state");
  return logger;
}

std::string systemText(int errorNumber) {
  const char* text = strerrordesc_np(errorNumber);
  return text != nullptr ? text : fmt::format("Unknown error {}", errorNumber);
}

// Renames `from` to `to` unless something is at `to`: a copy moved aside earlier must never be
// replaced, by this process or by another one moving the same name at the same moment.
// Returns 0, or the errno of the failure (EEXIST when the name is taken).
int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A file system without RENAME_NOREPLACE: we hold the exclusive lock of this file, so only a
  // foreign program could take the name between the check and the rename.
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0) {
    return EEXIST;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

SharedStateFile::SharedStateFile(BlockingPool& pool, fs::path url, UnreadableFilePolicy policy,
                                 StateFileAccess access, Now now)
    : pool_(pool),
      url_(std::move(url)),
      policy_(policy),
      readOnly_(access == StateFileAccess::readOnly),
      now_(std::move(now)) {}

SharedStateFile::FileLock::~FileLock() {
  if (descriptor_ >= 0) {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
  }
}

std::optional<fs::path> SharedStateFile::movedAside() const {
  const std::lock_guard guard(movedAsideMutex_);
  return movedAside_;
}

void SharedStateFile::setMovedAside(fs::path place) {
  const std::lock_guard guard(movedAsideMutex_);
  movedAside_ = std::move(place);
}

std::optional<SharedStateFile::FileLock> SharedStateFile::lock(LockKind kind, bool create) const {
  fs::path lockPath = url_;
  lockPath += ".lock";
  int flags = O_CLOEXEC;
  if (create) {
    try {
      createPrivateFolders(url_.parent_path());
    } catch (const PierwickError&) {
      // Opening the lock file below fails too and says why.
    }
    flags |= O_RDWR | O_CREAT;
  } else {
    struct stat status {};
    if (::lstat(lockPath.c_str(), &status) != 0) {
      return std::nullopt;
    }
    // flock needs no write access, and a read-only user of the folder may not have it.
    flags |= O_RDONLY;
  }
  const int descriptor = ::open(lockPath.c_str(), flags, 0600);
  if (descriptor < 0) {
    log().error("could not open {}: {}", lockPath.string(), systemText(errno));
    return std::nullopt;
  }
  const int operation = kind == LockKind::shared ? LOCK_SH : LOCK_EX;
  while (::flock(descriptor, operation) != 0) {
    if (errno == EINTR) {
      continue;
    }
    log().error("could not lock {}: {}", lockPath.string(), systemText(errno));
    ::close(descriptor);
    return std::nullopt;
  }
  return FileLock(descriptor);
}

std::optional<std::string> SharedStateFile::readBytes() const {
  // State files are ours and unbounded; the limit only keeps a wild size from reaching reserve().
  auto bytes = readRegularFile(url_, std::uint64_t{1} << 40, SymbolicLinks::resolve);
  if (!bytes) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool SharedStateFile::itemExists() const {
  struct stat status {};
  return ::lstat(url_.c_str(), &status) == 0;
}

std::optional<std::string> SharedStateFile::readForUpdate() const {
  const int descriptor = ::open(url_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw PierwickError::posix(fmt::format("cannot read {}", name()), errno);
  }
  ::close(descriptor);
  auto bytes = readRegularFile(url_, std::uint64_t{1} << 40, SymbolicLinks::resolve);
  if (!bytes) {
    // A folder or device where the file belongs cannot be read as one, and must not be taken
    // for a missing file that the write would then try to replace.
    throw PierwickError::posix(
        fmt::format("cannot read {}", name()),
        bytes.error() == RegularFileReadError::notRegularFile ? EISDIR : EIO);
  }
  return std::move(*bytes);
}

std::string SharedStateFile::stamp() const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now_());
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

bool SharedStateFile::moveAside(const std::optional<std::string>& encodedEmpty) {
  const fs::path folder = url_.parent_path();
  const std::string stem =
      fmt::format("{}.unreadable-{}", url_.filename().stem().string(), stamp());
  fs::path candidate = folder / (stem + ".json");
  int result = renameWithoutReplacing(url_, candidate);
  for (int counter = 2; result == EEXIST; ++counter) {
    candidate = folder / fmt::format("{}-{}.json", stem, counter);
    result = renameWithoutReplacing(url_, candidate);
  }
  if (result != 0) {
    log().error("{} is unreadable and could not be moved aside: {}", name(), systemText(result));
    return false;
  }
  setMovedAside(candidate);
  log().error("{} was unreadable; moved it to {}", name(), candidate.filename().string());
  if (encodedEmpty) {
    try {
      writeAtomically(*encodedEmpty, url_);
    } catch (const PierwickError& error) {
      // The copy is safe; a missing state file reads as empty all the same.
      log().error("could not write an empty {}: {}", name(), error.message());
    }
  }
  return true;
}

bool SharedStateFile::moveToCorruptName() {
  const fs::path folder = url_.parent_path();
  const std::string fileName = name();
  fs::path candidate = folder / (fileName + ".corrupt");
  int result = renameWithoutReplacing(url_, candidate);
  if (result == EEXIST) {
    // An earlier incident's copy holds the plain name and may be the only one of its data.
    const std::string stem = fmt::format("{}.{}", fileName, stamp());
    candidate = folder / (stem + ".corrupt");
    result = renameWithoutReplacing(url_, candidate);
    for (int counter = 2; result == EEXIST; ++counter) {
      candidate = folder / fmt::format("{}-{}.corrupt", stem, counter);
      result = renameWithoutReplacing(url_, candidate);
    }
  }
  if (result != 0) {
    return false;
  }
  setMovedAside(candidate);
  return true;
}

void SharedStateFile::failReadOnly() const {
  throw PierwickError(PierwickError::Code::ioError, fmt::format("{} is open read-only", name()));
}

void SharedStateFile::failToLock() const {
  throw PierwickError(PierwickError::Code::ioError, fmt::format("could not lock {}", name()));
}

void SharedStateFile::failUnmovable() const {
  throw PierwickError(PierwickError::Code::ioError,
                      fmt::format("{} is unreadable and could not be moved aside", name()));
}

bool lockSharedWithin(int descriptor, Duration limit) {
  timespec start{};
  ::clock_gettime(CLOCK_BOOTTIME, &start);
  const auto since = [&start] {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec - start.tv_sec) +
           std::chrono::nanoseconds(now.tv_nsec - start.tv_nsec);
  };
  const std::chrono::nanoseconds allowed = limit.toChrono();
  while (true) {
    if (::flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK || since() >= allowed) {
      return false;
    }
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace pierwick
