#include "proxy/dns_responder.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/udp.hpp>

#include "core/testing/forked_child.h"
#include "proxy/dns_test_client.h"

namespace pierwick {
namespace {

using test::dnsQuery;
using test::DNSTestClient;
using test::exitStatusOfChild;

constexpr std::uint16_t typeA = 1;
constexpr std::uint8_t nameError = 3;

std::uint8_t responseCode(const std::vector<std::uint8_t>& reply) { return reply.at(3) & 0x0F; }
std::uint16_t replyID(const std::vector<std::uint8_t>& reply) {
  return static_cast<std::uint16_t>(reply.at(0) << 8 | reply.at(1));
}

// The responder on an io_context served by a thread of its own, while the test thread plays
// the resolver with blocking sockets.
class DNSResponderTest : public testing::Test {
protected:
  DNSResponderTest() : thread_([this] { context_.run(); }) {}
  ~DNSResponderTest() override {
    work_.reset();
    thread_.join();
  }

  template <class T>
  T await(asio::awaitable<T> operation) {
    return test::awaitOn(context_, std::move(operation));
  }

  std::atomic<bool> webIsKnown_ = true;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ =
      asio::make_work_guard(context_);
  DNSResponder responder_{"test", context_, [this](std::string_view name) {
                            return webIsKnown_ && name == "web.test";
                          }};
  std::thread thread_;
};

TEST_F(DNSResponderTest, AnswersOnBothLoopbackAddressesAtOnePortAndStartsAgainAfterStop) {
  const std::vector<std::string> hosts = {"127.0.0.1", "::1"};
  const std::uint16_t port = await(responder_.start(0, hosts));
  ASSERT_NE(port, 0);
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const auto reply = DNSTestClient(host, port).exchange(dnsQuery(7, "Web.test", typeA));
    ASSERT_TRUE(reply);
    EXPECT_EQ(replyID(*reply), 7);
    EXPECT_EQ(std::vector(reply->end() - 4, reply->end()),
              (std::vector<std::uint8_t>{127, 0, 0, 1}));
  }
  await(responder_.stop());

  EXPECT_EQ(await(responder_.start(port, hosts)), port);
  EXPECT_TRUE(DNSTestClient("::1", port).exchange(dnsQuery(8, "web.test", typeA)));
  await(responder_.stop());
}

TEST_F(DNSResponderTest, ATakenSecondAddressFailsTheStartAndFreesTheFirst) {
  asio::ip::udp::socket taken(context_, asio::ip::udp::endpoint(asio::ip::make_address("::1"), 0));
  const std::uint16_t port = taken.local_endpoint().port();

  try {
    await(responder_.start(port, {"127.0.0.1", "::1"}));
    FAIL() << "start succeeded on a taken port";
  } catch (const asio::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::address_in_use);
  }

  asio::ip::udp::socket freed(context_);
  freed.open(asio::ip::udp::v4());
  asio::error_code bindError;
  freed.bind({asio::ip::make_address("127.0.0.1"), port}, bindError);
  EXPECT_FALSE(bindError) << bindError.message();
}

TEST_F(DNSResponderTest, StopsWithoutHavingStarted) {
  await(responder_.stop());
  EXPECT_EQ(await(responder_.start(0, {})), 0);
}

TEST_F(DNSResponderTest, FollowsIsKnownFromOneQueryToTheNext) {
  const std::uint16_t port = await(responder_.start(0, {"127.0.0.1"}));
  DNSTestClient client("127.0.0.1", port);

  const auto known = client.exchange(dnsQuery(1, "web.test", typeA));
  webIsKnown_ = false;
  const auto unknown = client.exchange(dnsQuery(2, "web.test", typeA));

  ASSERT_TRUE(known && unknown);
  EXPECT_EQ(responseCode(*known), 0);
  EXPECT_EQ(responseCode(*unknown), nameError);
  await(responder_.stop());
}

// A burst is taken in batches; each reply must go back to the client that asked, with its ID.
TEST_F(DNSResponderTest, AnswersEveryQueryOfABurstFromTwoClientsToItsSender) {
  const std::uint16_t port = await(responder_.start(0, {"127.0.0.1"}));
  DNSTestClient first("127.0.0.1", port);
  DNSTestClient second("127.0.0.1", port);
  constexpr std::uint16_t queries = 80;  // each client; together more than two batches

  for (std::uint16_t id = 0; id < queries; ++id) {
    first.send(dnsQuery(id, "web.test", typeA));
    second.send(dnsQuery(static_cast<std::uint16_t>(1000 + id), "web.test", typeA));
  }
  for (auto [client, firstID] : {std::pair{&first, 0}, std::pair{&second, 1000}}) {
    std::set<std::uint16_t> ids;
    for (int i = 0; i < queries; ++i) {
      const auto reply = client->receive();
      ASSERT_TRUE(reply) << "reply " << i << " of " << queries << " missing";
      ids.insert(replyID(*reply));
    }
    EXPECT_EQ(ids.size(), queries);
    EXPECT_EQ(*ids.begin(), firstID);
    EXPECT_EQ(*ids.rbegin(), firstID + queries - 1);
  }
  await(responder_.stop());
}

// A network namespace of this process whose loopback has IPv4 alone, as on a computer with IPv6
// switched off. False where namespaces cannot be made (not root).
bool enterNamespaceWithoutIPv6() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  bool up = false;
  if (::ioctl(control, SIOCGIFFLAGS, &loopback) == 0) {
    loopback.ifr_flags |= IFF_UP;
    up = ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
  }
  ::close(control);
  std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "1";
  return up;
}

TEST(DNSResponderWithoutIPv6, AnswersOnIPv4Alone) {
  constexpr int skipped = 77;
  // Forked: the namespace must not reach the other tests, and the child makes its own threads.
  const int status = exitStatusOfChild([]() -> int {
    if (!enterNamespaceWithoutIPv6()) {
      return skipped;
    }
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread thread([&context] { context.run(); });
    DNSResponder responder("test", context, [](std::string_view) { return true; });
    const std::vector<std::string> hosts = {"127.0.0.1", "::1"};
    const std::uint16_t port = test::awaitOn(context, responder.start(0, hosts));
    const bool answered =
        DNSTestClient("127.0.0.1", port).exchange(dnsQuery(1, "web.test", typeA)).has_value();
    test::awaitOn(context, responder.stop());
    work.reset();
    thread.join();
    return answered ? 0 : 1;
  });
  if (status == skipped) {
    GTEST_SKIP() << "no network namespace could be made";
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pierwick
