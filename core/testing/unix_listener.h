// UnixListener: a listening Unix socket for tests of what a sandboxed program may reach, by path
// or by abstract name. Closed with the object, and a path socket removed.
#pragma once

#include <string>

namespace pierwick::test {

class UnixListener {
public:
  explicit UnixListener(std::string name, bool abstract = false);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Whether it is bound and listening.
  bool ok() const { return ok_; }

private:
  std::string name_;
  bool abstract_ = false;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace pierwick::test
