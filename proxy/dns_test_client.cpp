#include "proxy/dns_test_client.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pierwick::test {

std::vector<std::uint8_t> dnsQuery(std::uint16_t id, const std::string& name, std::uint16_t type) {
  std::vector<std::uint8_t> query = {static_cast<std::uint8_t>(id >> 8),
                                     static_cast<std::uint8_t>(id),
                                     0x01,
                                     0,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0};
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    query.push_back(static_cast<std::uint8_t>(dot - start));
    query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  query.insert(query.end(),
               {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
  return query;
}

DNSTestClient::DNSTestClient(const std::string& address, std::uint16_t port) {
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&server_);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&server_);
  if (inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    serverSize_ = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    serverSize_ = sizeof(sockaddr_in6);
  } else {
    throw std::invalid_argument("not an IP address: " + address);
  }
  socket_ = ::socket(server_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  const timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

DNSTestClient::~DNSTestClient() { ::close(socket_); }

void DNSTestClient::send(std::span<const std::uint8_t> datagram) {
  if (::sendto(socket_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&server_), serverSize_) < 0) {
    throw std::system_error(errno, std::generic_category(), "sendto");
  }
}

std::optional<std::vector<std::uint8_t>> DNSTestClient::receive() {
  std::vector<std::uint8_t> datagram(1024);
  const ssize_t size = ::recv(socket_, datagram.data(), datagram.size(), 0);
  if (size < 0) {
    return std::nullopt;
  }
  datagram.resize(static_cast<std::size_t>(size));
  return datagram;
}

std::optional<std::vector<std::uint8_t>> DNSTestClient::exchange(
    std::span<const std::uint8_t> query) {
  send(query);
  return receive();
}

}  // namespace pierwick::test
