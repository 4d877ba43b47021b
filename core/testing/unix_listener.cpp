#include "core/testing/unix_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace pierwick::test {

UnixListener::UnixListener(std::string name, bool abstract)
    : name_(std::move(name)),
      abstract_(abstract),
      fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts after a NUL byte.
  const std::size_t offset = abstract_ ? 1 : 0;
  name_.copy(address.sun_path + offset, sizeof(address.sun_path) - 1 - offset);
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name_.size());
  ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(fd_, 4) == 0;
}

UnixListener::~UnixListener() {
  if (fd_ >= 0) {
    close(fd_);
  }
  if (!abstract_) {
    unlink(name_.c_str());
  }
}

}  // namespace pierwick::test
