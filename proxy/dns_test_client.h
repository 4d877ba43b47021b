// DNSTestClient: a blocking UDP socket of a test on a loopback address, sending queries to the
// responder and reading its replies. Plain system calls, so that it allocates nothing of its own
// while a test counts allocations. A reply that never comes fails the read after 10 seconds
// instead of hanging the test.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pierwick::test {

// A query for `name` (dotted, no escapes) of `type`, with RD set.
std::vector<std::uint8_t> dnsQuery(std::uint16_t id, const std::string& name, std::uint16_t type);

class DNSTestClient {
public:
  DNSTestClient(const std::string& address, std::uint16_t port);
  ~DNSTestClient();
  DNSTestClient(const DNSTestClient&) = delete;
  DNSTestClient& operator=(const DNSTestClient&) = delete;

  void send(std::span<const std::uint8_t> datagram);
  // The next datagram that arrives; nothing after 10 seconds without one.
  std::optional<std::vector<std::uint8_t>> receive();
  // Sends the query and returns the reply.
  std::optional<std::vector<std::uint8_t>> exchange(std::span<const std::uint8_t> query);

  int descriptor() const { return socket_; }
  const sockaddr_storage& server() const { return server_; }
  socklen_t serverSize() const { return serverSize_; }

private:
  int socket_ = -1;
  sockaddr_storage server_{};
  socklen_t serverSize_ = 0;
};

}  // namespace pierwick::test
