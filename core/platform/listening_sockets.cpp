#include "core/platform/listening_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace pierwick {
namespace {

constexpr int tcpListenState = 10;  // TCP_LISTEN of the kernel's TCP state numbering

void readFamily(int family, std::unordered_map<std::uint64_t, ListeningSocket>& sockets) {
  const int descriptor = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (descriptor < 0) {
    return;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << tcpListenState;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(descriptor, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
    ::close(descriptor);
    return;
  }
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  bool done = false;
  while (!done) {
    const ssize_t received = ::recv(descriptor, buffer.data(), buffer.size(), 0);
    if (received <= 0) {
      break;
    }
    auto length = static_cast<std::uint32_t>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (diag->idiag_state != tcpListenState) {
        continue;
      }
      ListeningSocket socket;
      socket.port = ntohs(diag->id.idiag_sport);
      bool v6Only = false;
      int attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*diag)));
      for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag) + 1);
           RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY) {
          v6Only = *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
        }
      }
      char text[INET6_ADDRSTRLEN] = {};
      if (diag->idiag_family == AF_INET6) {
        socket.family = v6Only ? ListeningSocket::Family::ipv6 : ListeningSocket::Family::dual;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(diag->id.idiag_src);
        const bool any =
            std::all_of(bytes, bytes + 16, [](std::uint8_t byte) { return byte == 0; });
        socket.address = any                                                           ? "*"
                         : ::inet_ntop(AF_INET6, bytes, text, sizeof(text)) != nullptr ? text
                                                                                       : "?";
      } else {
        socket.family = ListeningSocket::Family::ipv4;
        const std::uint32_t address = diag->id.idiag_src[0];
        socket.address = address == 0                                                    ? "*"
                         : ::inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? text
                                                                                         : "?";
      }
      sockets.emplace(diag->idiag_inode, std::move(socket));
    }
  }
  ::close(descriptor);
}

}  // namespace

std::unordered_map<std::uint64_t, ListeningSocket> listeningTCPSockets() {
  std::unordered_map<std::uint64_t, ListeningSocket> sockets;
  readFamily(AF_INET, sockets);
  readFamily(AF_INET6, sockets);
  return sockets;
}

std::vector<std::uint64_t> socketInodesOf(std::int32_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    return {};
  }
  std::vector<std::pair<int, std::uint64_t>> sockets;
  while (const dirent* entry = ::readdir(directory)) {
    int number = 0;
    const std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc()) {
      continue;
    }
    char target[64] = {};
    const ssize_t length =
        ::readlinkat(::dirfd(directory), entry->d_name, target, sizeof(target) - 1);
    const std::string_view link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with("]")) {
      continue;
    }
    std::uint64_t inode = 0;
    const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc()) {
      sockets.emplace_back(number, inode);
    }
  }
  ::closedir(directory);
  std::ranges::sort(sockets);
  std::vector<std::uint64_t> inodes;
  for (const auto& [number, inode] : sockets) {
    inodes.push_back(inode);
  }
  return inodes;
}

}  // namespace pierwick
