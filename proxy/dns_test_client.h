// What the responder's tests need to play the resolver: DNSTestClient, a blocking UDP socket on
// a loopback address that sends queries and reads replies with plain system calls, so that it
// allocates nothing of its own while a test counts allocations (a reply that never comes fails
// the read after 10 seconds instead of hanging the test); and awaitOn, which runs the
// responder's operations on the io_context another thread of the test serves.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace pierwick::test {

// Runs `operation` on `context` and returns its result or rethrows its failure. Unlike
// asio::use_future it starts none of Asio's own threads, whose absence would hang a forked child.
template <class T>
T awaitOn(asio::io_context& context, asio::awaitable<T> operation) {
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(operation), [&promise](std::exception_ptr failure) {
      if (failure) {
        promise.set_exception(failure);
      } else {
        promise.set_value();
      }
    });
  } else {
    asio::co_spawn(context, std::move(operation), [&promise](std::exception_ptr failure, T value) {
      if (failure) {
        promise.set_exception(failure);
      } else {
        promise.set_value(std::move(value));
      }
    });
  }
  return result.get();
}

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
