// DNSChannel: one bound UDP socket of the DNS responder, with its handler and its batch buffers.
// Asio's reactor wakes it with the first waiting datagram; the ones queued behind it are taken
// with one recvmmsg and all replies leave with one sendmmsg, so a burst of queries costs two
// system calls per 64 rather than two per query. Everything a query needs was allocated when the
// channel was opened. The socket and the buffers are touched only on the channel's strand.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/basic_datagram_socket.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "proxy/dns_handler.h"

namespace pierwick {

class DNSChannel : public std::enable_shared_from_this<DNSChannel> {
public:
  // A concrete executor type rather than any_io_executor: the type-erased one would allocate on
  // every operation, and this socket must not allocate per query.
  using Strand = asio::strand<asio::io_context::executor_type>;

  // Opens a socket bound to `address` and `port` (0: the system picks). Throws
  // asio::system_error with the open's or the bind's error.
  static std::shared_ptr<DNSChannel> open(asio::io_context& context,
                                          const asio::ip::udp::endpoint& endpoint,
                                          DNSHandler handler);

  DNSChannel(asio::io_context& context, DNSHandler handler);
  DNSChannel(const DNSChannel&) = delete;
  DNSChannel& operator=(const DNSChannel&) = delete;

  std::uint16_t port() const;

  // Starts answering; the channel keeps itself alive until it is closed.
  void serve();

  // Closes the socket on the strand; the pending receive ends and answering stops. Never fails.
  asio::awaitable<void> close();

private:
  static constexpr std::size_t batchSize = 64;
  static constexpr std::size_t queryCapacity = 512;  // bytes after the question are never read

  struct Slot {
    std::array<std::uint8_t, queryCapacity> query;
    std::array<std::uint8_t, DNSHandler::replyCapacity> reply;
    sockaddr_storage peer;
    iovec queryVector;
    iovec replyVector;
  };

  asio::awaitable<void> closeOnStrand();
  void receiveFirst();
  void answerBatch(std::size_t firstSize);
  std::size_t receiveQueued();
  void sendReplies(std::size_t count);

  Strand strand_;
  asio::basic_datagram_socket<asio::ip::udp, Strand> socket_;
  DNSHandler handler_;
  asio::ip::udp::endpoint firstPeer_;
  std::array<Slot, batchSize> slots_;
  std::array<mmsghdr, batchSize> received_;
  std::array<mmsghdr, batchSize> replies_;
};

}  // namespace pierwick
