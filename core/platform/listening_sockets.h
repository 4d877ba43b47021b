// The listening TCP sockets of this machine's network namespace, read through NETLINK_SOCK_DIAG
// (which also tells a dual-stack IPv6 socket from an IPv6-only one), and the socket descriptors
// of a process, read from /proc/<pid>/fd. Both never fail: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pierwick {

struct ListeningSocket {
  enum class Family { ipv4, ipv6, dual };

  std::uint16_t port = 0;
  std::string address;  // numeric; "*" for the wildcard address
  Family family = Family::ipv4;
  bool operator==(const ListeningSocket&) const = default;
};

// Every listening TCP socket, by socket inode.
std::unordered_map<std::uint64_t, ListeningSocket> listeningTCPSockets();

// The inodes of the sockets that `pid` has open, in descriptor order.
std::vector<std::uint64_t> socketInodesOf(std::int32_t pid);

}  // namespace pierwick
