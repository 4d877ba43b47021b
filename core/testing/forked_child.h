// ForkedChild: runs a function in a forked copy of the test process, for tests of what several
// processes do to one file, or of what a process may do after it changed something about itself
// (a mount namespace, a resource limit, its user). The child ends with _exit and the function's
// result, so nothing of the parent's state is torn down twice; a function that throws ends the
// child with 1 after printing the message. Fork only while the test has no other threads: their
// locks would be copied held.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace pierwick::test {

class ForkedChild {
public:
  // Throws std::system_error when fork fails.
  explicit ForkedChild(const std::function<int()>& body);
  // Kills and reaps a child that is still running, so that a failed test leaves none behind.
  ~ForkedChild();
  ForkedChild(ForkedChild&& other) noexcept;
  ForkedChild& operator=(ForkedChild&&) = delete;
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  // The child's exit code, or 128 plus the number of the signal that killed it. Waits for it.
  int exitStatus();
  // The same without waiting: nothing while the child runs.
  std::optional<int> exitStatusIfEnded();

private:
  std::optional<int> reap(bool wait);

  pid_t pid_ = -1;  // -1 once moved from
  std::optional<int> status_;
};

// Runs `body` in a forked child to its end: its exit status, as ForkedChild::exitStatus.
int exitStatusOfChild(const std::function<int()>& body);

}  // namespace pierwick::test
