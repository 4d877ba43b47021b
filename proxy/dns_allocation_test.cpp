// Holds the responder to answering without allocating: a system resolver may send every lookup
// of the computer here, and a query that touched the heap would make each of them slower. This
// program replaces operator new to count every allocation of the process while a million
// queries are answered over a real socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "proxy/dns_responder.h"
#include "proxy/dns_test_client.h"

namespace {

std::atomic<bool> counting = false;
std::atomic<std::size_t> allocations = 0;

void* allocate(std::size_t size, std::size_t alignment) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  const std::size_t rounded =
      (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  void* memory = alignment <= alignof(std::max_align_t) ? std::malloc(rounded)
                                                        : std::aligned_alloc(alignment, rounded);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace pierwick {
namespace {

constexpr std::size_t window = 64;

// Sends `window` queries at a time over one socket and reads all their replies before the next.
class QueryLoop {
public:
  explicit QueryLoop(test::DNSTestClient& client) : client_(client) {
    // Every path of the handler: known A and AAAA, capitals, an unknown name, a name outside,
    // another type, and a name that takes the Unicode lower-casing.
    const std::pair<const char*, std::uint16_t> questions[] = {
        {"web.shop.test", 1}, {"Web.Shop.TEST", 28}, {"gone.shop.test", 1},
        {"example.com", 1},   {"web.shop.test", 15}, {"\xC3\x84pfel.test", 28},
    };
    for (std::size_t i = 0; i < window; ++i) {
      const auto& [name, type] = questions[i % std::size(questions)];
      queries_[i] = test::dnsQuery(static_cast<std::uint16_t>(i), name, type);
      queryVectors_[i] = {queries_[i].data(), queries_[i].size()};
      replyVectors_[i] = {replies_[i].data(), replies_[i].size()};
    }
  }

  // False when a reply did not come.
  bool run(std::size_t windows) {
    for (std::size_t w = 0; w < windows; ++w) {
      if (!sendWindow() || !receiveWindow()) {
        return false;
      }
    }
    return true;
  }

private:
  bool sendWindow() {
    std::array<mmsghdr, window> messages{};
    for (std::size_t i = 0; i < window; ++i) {
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&client_.server());
      messages[i].msg_hdr.msg_namelen = client_.serverSize();
      messages[i].msg_hdr.msg_iov = &queryVectors_[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (std::size_t sent = 0; sent < window;) {
      const int count = ::sendmmsg(client_.descriptor(), &messages[sent],
                                   static_cast<unsigned>(window - sent), 0);
      if (count <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(count);
    }
    return true;
  }

  bool receiveWindow() {
    std::array<mmsghdr, window> messages{};
    for (std::size_t i = 0; i < window; ++i) {
      messages[i].msg_hdr.msg_iov = &replyVectors_[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (std::size_t received = 0; received < window;) {
      const int count =
          ::recvmmsg(client_.descriptor(), &messages[received],
                     static_cast<unsigned>(window - received), MSG_WAITFORONE, nullptr);
      if (count <= 0) {
        return false;
      }
      received += static_cast<std::size_t>(count);
    }
    return true;
  }

  test::DNSTestClient& client_;
  std::array<std::vector<std::uint8_t>, window> queries_;
  std::array<std::array<std::uint8_t, 512>, window> replies_{};
  std::array<iovec, window> queryVectors_{};
  std::array<iovec, window> replyVectors_{};
};

TEST(DNSResponderAllocations, AnswersAMillionQueriesWithoutAllocating) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread thread([&context] { context.run(); });
  const std::set<std::string, std::less<>> known = {"web.shop.test", "\xC3\xA4pfel.test"};
  DNSResponder responder("test", context,
                         [&known](std::string_view name) { return known.contains(name); });
  const std::vector<std::string> hosts = {"127.0.0.1"};
  // A start allocates its sockets and buffers: proof that the count sees allocations at all.
  counting = true;
  const std::uint16_t port = test::awaitOn(context, responder.start(0, hosts));
  counting = false;
  ASSERT_GT(allocations, 0u);
  test::DNSTestClient client("127.0.0.1", port);
  QueryLoop loop(client);

  ASSERT_TRUE(loop.run(100));  // warm-up: Asio's per-thread caches of operations fill here
  allocations = 0;
  counting = true;
  const bool answered = loop.run(1'000'000 / window);
  counting = false;

  EXPECT_TRUE(answered);
  EXPECT_EQ(allocations, 0u);
  test::awaitOn(context, responder.stop());
  work.reset();
  thread.join();
}

}  // namespace
}  // namespace pierwick
