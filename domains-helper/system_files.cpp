#include "domains-helper/system_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace pierwick::DomainsHelper {
namespace {

std::runtime_error systemError(const std::string& whatFailed, int errorNumber) {
  return std::runtime_error(whatFailed + ": " + std::strerror(errorNumber));
}

std::string randomSuffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

}  // namespace

void replaceFile(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("couldn't create " + folder.string() + ": " + error.message());
  }
  const std::filesystem::path temporary =
      folder / ("." + target.filename().string() + "." + randomSuffix() + ".tmp");
  const int file =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) {
    throw systemError("couldn't create " + temporary.string(), errno);
  }
  const auto fail = [&](const std::string& whatFailed, int errorNumber) {
    ::close(file);
    ::unlink(temporary.c_str());
    throw systemError(whatFailed, errorNumber);
  };
  // The umask must not narrow the mode that every user's resolver and TLS clients need.
  if (::fchmod(file, 0644) != 0) {
    fail("couldn't set the mode of " + temporary.string(), errno);
  }
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno != EINTR) {
      fail("couldn't write " + temporary.string(), errno);
    }
    written += count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  if (::fsync(file) != 0) {
    fail("couldn't write " + temporary.string(), errno);
  }
  ::close(file);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int errorNumber = errno;
    ::unlink(temporary.c_str());
    throw systemError("couldn't replace " + target.string(), errorNumber);
  }
}

std::string readSmallFile(const std::filesystem::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    return {};
  }
  struct stat status {};
  std::string bytes;
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= (1 << 20)) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    const ssize_t count = ::read(file, bytes.data(), bytes.size());
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  }
  ::close(file);
  return bytes;
}

void runSystemProgram(const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw systemError("couldn't run " + argv.front(), started);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw systemError("couldn't wait for " + argv.front(), errno);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv.front() + " failed");
  }
}

}  // namespace pierwick::DomainsHelper
