#include "proxy/dns_channel.h"

#include <cerrno>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/logger.h"

namespace pierwick {
namespace {

const Logger logger("domains");
constexpr int receiveBufferSize = 1 << 20;

}  // namespace

std::shared_ptr<DNSChannel> DNSChannel::open(asio::io_context& context,
                                             const asio::ip::udp::endpoint& endpoint,
                                             DNSHandler handler) {
  auto channel = std::make_shared<DNSChannel>(context, std::move(handler));
  channel->socket_.open(endpoint.protocol());
  // The default buffer holds about 250 small datagrams: a burst of a few hundred queries that
  // lands while a batch is answered would lose its tail. The kernel caps this at rmem_max.
  channel->socket_.set_option(asio::socket_base::receive_buffer_size(receiveBufferSize));
  channel->socket_.bind(endpoint);
  return channel;
}

DNSChannel::DNSChannel(asio::io_context& context, DNSHandler handler)
    : strand_(asio::make_strand(context)), socket_(strand_), handler_(std::move(handler)) {
  for (std::size_t i = 0; i < batchSize; ++i) {
    Slot& slot = slots_[i];
    slot.queryVector = {slot.query.data(), slot.query.size()};
    received_[i] = {};
    received_[i].msg_hdr.msg_name = &slot.peer;
    received_[i].msg_hdr.msg_iov = &slot.queryVector;
    received_[i].msg_hdr.msg_iovlen = 1;
  }
}

std::uint16_t DNSChannel::port() const { return socket_.local_endpoint().port(); }

void DNSChannel::serve() {
  asio::post(strand_, [self = shared_from_this()] { self->receiveFirst(); });
}

asio::awaitable<void> DNSChannel::close() {
  co_await asio::co_spawn(strand_, closeOnStrand(), asio::use_awaitable);
}

asio::awaitable<void> DNSChannel::closeOnStrand() {
  asio::error_code ignored;
  socket_.close(ignored);
  co_return;
}

// Asio's receive, unlike its readiness wait, first tries the socket at once: a datagram that
// came in while the last batch was answered is never left waiting for the next one.
void DNSChannel::receiveFirst() {
  socket_.async_receive_from(
      asio::buffer(slots_[0].query), firstPeer_,
      [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
        if (error == asio::error::operation_aborted || !self->socket_.is_open()) {
          return;
        }
        if (error) {
          logger.error("DNS receive failed: {}", error.message());
        } else {
          self->answerBatch(size);
        }
        self->receiveFirst();
      });
}

void DNSChannel::answerBatch(std::size_t firstSize) {
  std::memcpy(&slots_[0].peer, firstPeer_.data(), firstPeer_.size());
  received_[0].msg_hdr.msg_namelen = static_cast<socklen_t>(firstPeer_.size());
  received_[0].msg_len = static_cast<unsigned>(firstSize);
  const std::size_t count = 1 + receiveQueued();

  std::size_t replyCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = slots_[i];
    const std::optional<std::size_t> size =
        handler_.answer({slot.query.data(), received_[i].msg_len}, slot.reply);
    if (!size) {
      continue;
    }
    slot.replyVector = {slot.reply.data(), *size};
    mmsghdr& reply = replies_[replyCount++];
    reply = {};
    reply.msg_hdr.msg_name = &slot.peer;
    reply.msg_hdr.msg_namelen = received_[i].msg_hdr.msg_namelen;
    reply.msg_hdr.msg_iov = &slot.replyVector;
    reply.msg_hdr.msg_iovlen = 1;
  }
  sendReplies(replyCount);
}

// The datagrams already queued behind the first, without waiting for more.
std::size_t DNSChannel::receiveQueued() {
  for (std::size_t i = 1; i < batchSize; ++i) {
    received_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
  }
  const int received =
      ::recvmmsg(socket_.native_handle(), &received_[1], batchSize - 1, MSG_DONTWAIT, nullptr);
  return received > 0 ? static_cast<std::size_t>(received) : 0;
}

void DNSChannel::sendReplies(std::size_t count) {
  std::size_t sent = 0;
  while (sent < count) {
    const int result = ::sendmmsg(socket_.native_handle(), &replies_[sent],
                                  static_cast<unsigned>(count - sent), MSG_DONTWAIT);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A full send buffer: the rest are lost as datagrams are, and their senders ask again.
      return;
    } else {
      ++sent;  // this one peer cannot be reached; the others still can
    }
  }
}

}  // namespace pierwick
