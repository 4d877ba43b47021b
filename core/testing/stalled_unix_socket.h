// StalledUnixSocket: a Unix stream socket in a folder of the test's whose listener never accepts
// and whose backlog is already full, the way a daemon that has stopped answering looks from
// outside: a new connection finds no room and waits.
#pragma once

#include <string>
#include <vector>

namespace pierwick::test {

class StalledUnixSocket {
public:
  // Listens at `path` with the smallest backlog and fills it with connections of its own.
  explicit StalledUnixSocket(std::string path);
  ~StalledUnixSocket();
  StalledUnixSocket(const StalledUnixSocket&) = delete;
  StalledUnixSocket& operator=(const StalledUnixSocket&) = delete;

  const std::string& path() const { return path_; }

private:
  std::string path_;
  int listener_;
  std::vector<int> waiting_;  // the connections that fill the backlog
};

}  // namespace pierwick::test
