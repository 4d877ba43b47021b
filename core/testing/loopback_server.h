// LoopbackServer: a listening TCP socket of this test process on a loopback address and a port
// the kernel picks, served by a thread of its own. Each accepted connection goes to the
// responder, which may keep it open by returning true; without a responder the socket only
// listens and nothing accepts. Everything is closed when the server goes.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace pierwick::test {

class LoopbackServer {
public:
  enum class Family { ipv4, ipv6 };
  using Responder = std::function<bool(int connection)>;

  explicit LoopbackServer(Responder respond, Family family = Family::ipv4, int backlog = 16);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

private:
  void serve();

  Responder respond_;
  int stop_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> kept_;  // touched by the server thread, then by the destructor after join
  std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens: bound once, then closed.
int closedLoopbackPort();

}  // namespace pierwick::test
