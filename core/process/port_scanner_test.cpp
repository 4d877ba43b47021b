// Tests of the port scan against listeners of this test program (0.0.0.0, [::] dual-stack, ::1,
// each on a port the system picks), checked against `ss -ltnp`, and of the conflict check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/platform/process_table.h"
#include "core/process/port_scanner.h"
#include "core/process/process_launcher.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using ::testing::Contains;
using Family = Listener::Family;

// A listening socket of this process on a port of the system's choice.
class OwnListener {
public:
  // `v6Only` applies to IPv6 sockets; `address` is numeric text of `family`.
  OwnListener(int family, const char* address, bool v6Only = false) {
    descriptor_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &v4->sin_addr);
      length = sizeof(sockaddr_in);
    } else {
      const int flag = v6Only ? 1 : 0;
      ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof(flag));
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &v6->sin6_addr);
      length = sizeof(sockaddr_in6);
    }
    EXPECT_EQ(::bind(descriptor_, reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(descriptor_, 4), 0);
    ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~OwnListener() { ::close(descriptor_); }
  int port() const { return port_; }

private:
  int descriptor_ = -1;
  int port_ = 0;
};

asio::awaitable<std::string> outputOf(std::vector<std::string> argv) {
  const auto executor = co_await asio::this_coro::executor;
  const auto process = ProcessLauncher::launch(executor, argv, "/", Environment{});
  std::string output;
  co_await process->waitForExit([&output](std::string_view bytes) { output += bytes; });
  co_return output;
}

TEST(PortScanner, SeesOwnListenersAsSsDoes) {
  const OwnListener anyV4(AF_INET, "0.0.0.0");
  const OwnListener dual(AF_INET6, "::");
  const OwnListener loopbackV6(AF_INET6, "::1", true);
  const OwnListener v6Only(AF_INET6, "::", true);
  const std::int32_t self = ::getpid();

  const std::vector<Listener> listeners = PortScanner::listeners({self, self, -1});
  EXPECT_THAT(listeners, Contains(Listener{self, anyV4.port(), "*", Family::ipv4}));
  EXPECT_THAT(listeners, Contains(Listener{self, dual.port(), "*", Family::dual}));
  EXPECT_THAT(listeners, Contains(Listener{self, loopbackV6.port(), "::1", Family::ipv6}));
  EXPECT_THAT(listeners, Contains(Listener{self, v6Only.port(), "*", Family::ipv6}));
  EXPECT_THAT(PortScanner::allProcessIDs(), Contains(self));

  // The same ports, for this process, as `ss -ltnp` lists them.
  const std::string ss = test::runBlocking(outputOf({"/usr/bin/ss", "-H", "-l", "-t", "-n", "-p"}));
  std::set<int> ssPorts;
  const std::regex line(R"(\S+\s+\d+\s+\d+\s+\S*:(\d+)\s+.*pid=(\d+),)");
  std::istringstream lines(ss);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line) && std::stoi(match[2]) == self) {
      ssPorts.insert(std::stoi(match[1]));
    }
  }
  std::set<int> ourPorts;
  for (const Listener& listener : listeners) {
    ourPorts.insert(listener.port);
  }
  EXPECT_EQ(ourPorts, ssPorts) << ss;
}

TEST(PortScanner, KeepsTheFirstListenerOfEachPortAndAddress) {
  // Two sockets of one process on one port: 0.0.0.0 and an IPv6-only [::].
  const OwnListener v4(AF_INET, "0.0.0.0");
  const int port = v4.port();
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int flag = 1;
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof(flag));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(v6, 1), 0);

  std::vector<Listener> onPort;
  for (const Listener& listener : PortScanner::listeners({::getpid()})) {
    if (listener.port == port) {
      onPort.push_back(listener);
    }
  }
  EXPECT_EQ(onPort, (std::vector<Listener>{{::getpid(), port, "*", Family::ipv4}}));
  ::close(v6);
}

TEST(PortScanner, AcceptsConnectionsOnlyWhereSomethingListens) {
  const OwnListener loopback(AF_INET, "127.0.0.1");
  const OwnListener loopbackV6(AF_INET6, "::1", true);
  const auto limit = std::chrono::milliseconds(250);
  EXPECT_TRUE(PortScanner::acceptsConnections(loopback.port(), limit));
  EXPECT_TRUE(PortScanner::acceptsConnections(loopbackV6.port(), limit));
  EXPECT_FALSE(PortScanner::acceptsConnections(0, limit));
  EXPECT_FALSE(PortScanner::acceptsConnections(65536, limit));
  int closedPort = 0;
  {
    const OwnListener gone(AF_INET, "127.0.0.1");
    closedPort = gone.port();
  }
  EXPECT_FALSE(PortScanner::acceptsConnections(closedPort, limit));
}

TEST(PortConflicts, NameTheForeignHolderWithItsHint) {
  const OwnListener held(AF_INET, "127.0.0.1");
  const std::int32_t self = ::getpid();
  const std::vector<Listener> listeners = PortScanner::listeners({self});
  const std::string ownName = *liveProcessName(self);

  // Own pids give no conflict; anyone else holding the port does.
  EXPECT_TRUE(PortScanner::conflicts({{"web", held.port()}}, {self}, listeners).empty());
  const std::vector<PortConflict> found =
      PortScanner::conflicts({{"web", held.port()}, {"api", held.port()}}, {}, listeners);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].holder, (ProcessRef{self, ownName}));
  EXPECT_EQ(found[0].message,
            fmt::format("Port {} (web) is in use by {} (pid {}).", held.port(), ownName, self));

  // A listener this scan cannot see, but which answers.
  const std::vector<PortConflict> unseen = PortScanner::conflicts({{"web", held.port()}}, {}, {});
  ASSERT_EQ(unseen.size(), 1U);
  EXPECT_EQ(unseen[0].holder, std::nullopt);
  EXPECT_EQ(unseen[0].message,
            fmt::format("Port {} (web) is in use by another process.", held.port()));

  // A holder that has gone is named by its pid.
  const std::vector<PortConflict> gone =
      PortScanner::conflicts({{"web", 3000}}, {}, {{2147483000, 3000, "*", Family::ipv4}});
  ASSERT_EQ(gone.size(), 1U);
  EXPECT_EQ(gone[0].message, "Port 3000 (web) is in use by pid 2147483000 (pid 2147483000).");
  EXPECT_EQ(gone[0].holder->name, "pid 2147483000");

  EXPECT_TRUE(PortConflict::containerProcessNames().contains("docker-proxy"));
  EXPECT_FALSE(PortConflict::containerProcessNames().contains("OrbStack helper"));
}

TEST(PortConflicts, TravelInsideAnErrorAndBack) {
  const std::vector<PortConflict> conflicts = {
      {"web", 3000, ProcessRef{42, "node"}, "Port 3000 (web) is in use by node (pid 42)."},
      {"db", 5432, std::nullopt, "Port 5432 (db) is in use by another process."},
  };
  const PierwickError error = PortConflict::toError(conflicts);
  EXPECT_EQ(error.code(), PierwickError::Code::portConflict);
  EXPECT_EQ(error.message(),
            "Port 3000 (web) is in use by node (pid 42).\n"
            "Port 5432 (db) is in use by another process.");
  EXPECT_FALSE(json::parse(error.details().at("conflict"))[1].contains("holder"));
  EXPECT_EQ(PortConflict::fromError(error), conflicts);

  EXPECT_TRUE(
      PortConflict::fromError(PierwickError(PierwickError::Code::ioError, "x", error.details()))
          .empty());
  EXPECT_TRUE(PortConflict::fromError(
                  PierwickError(PierwickError::Code::portConflict, "x", {{"conflict", "{}"}}))
                  .empty());
}

}  // namespace
}  // namespace pierwick
