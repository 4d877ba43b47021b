// Functions run in forked children of a test.
#include "core/testing/forked_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace pierwick::test {

namespace {

[[noreturn]] void runAndExit(const std::function<int()>& body) {
  int status = 1;
  try {
    status = body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "forked child %d: %s\n", static_cast<int>(::getpid()), error.what());
  }
  ::_exit(status);
}

pid_t waitThroughSignals(pid_t pid, int& status, int options) {
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

ForkedChild::ForkedChild(const std::function<int()>& body) : pid_(::fork()) {
  if (pid_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    runAndExit(body);
  }
}

ForkedChild::ForkedChild(ForkedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ForkedChild::~ForkedChild() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    waitThroughSignals(pid_, ignored, 0);
  }
}

int ForkedChild::exitStatus() { return *reap(true); }

std::optional<int> ForkedChild::exitStatusIfEnded() { return reap(false); }

std::optional<int> ForkedChild::reap(bool wait) {
  if (status_) {
    return status_;
  }
  int status = 0;
  const pid_t result = waitThroughSignals(pid_, status, wait ? 0 : WNOHANG);
  if (result < 0) {
    throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (result == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

int exitStatusOfChild(const std::function<int()>& body) { return ForkedChild(body).exitStatus(); }

}  // namespace pierwick::test
