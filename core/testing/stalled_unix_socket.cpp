#include "core/testing/stalled_unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace pierwick::test {

StalledUnixSocket::StalledUnixSocket(std::string path)
    : path_(std::move(path)), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path_.size(), sizeof(address.sun_path));
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  EXPECT_EQ(::bind(listener_, generic, sizeof(address)), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(listener_, 0), 0) << std::strerror(errno);
  // The kernel's backlog holds one more than asked; a non-blocking connect that finds no room
  // fails with EAGAIN, and then the backlog is full.
  while (waiting_.size() < 64) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    waiting_.push_back(client);
    if (::connect(client, generic, sizeof(address)) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      return;
    }
  }
  ADD_FAILURE() << "the backlog of " << path_ << " never filled";
}

StalledUnixSocket::~StalledUnixSocket() {
  for (const int client : waiting_) {
    ::close(client);
  }
  ::close(listener_);
}

}  // namespace pierwick::test
