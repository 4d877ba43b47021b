// DNSResponder: the DNS server of the local domains, one UDP socket per loopback address, all on
// one port. Names under the suffix that `isKnown` accepts resolve to 127.0.0.1 and ::1 with a
// time-to-live of 0, other names under it do not exist, names outside it are refused (see
// DNSHandler). It keeps no zone: every answer asks `isKnown` again, so a route change is answered
// from the next query on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "proxy/dns_handler.h"

namespace pierwick {

class DNSChannel;

class DNSResponder {
public:
  // `isKnown` must be safe to call from any thread: the sockets answer on `context`'s threads.
  DNSResponder(std::string suffix, asio::io_context& context, DNSHandler::IsKnown isKnown);
  DNSResponder(const DNSResponder&) = delete;
  DNSResponder& operator=(const DNSResponder&) = delete;

  // Binds one socket per address in `hosts` and starts answering; returns the port. Port 0 takes
  // the port the system gives the first address and binds the others to it. An IPv6 loopback
  // address the system lacks (IPv6 switched off) is skipped with a log line. Any other failure
  // closes the sockets this call bound and throws asio::system_error with the bind's error.
  // May be called again after stop().
  asio::awaitable<std::uint16_t> start(std::uint16_t port, std::vector<std::string> hosts);

  // Closes every socket; never fails. Call it before the responder goes: a socket left open
  // answers until its io_context is destroyed.
  asio::awaitable<void> stop();

private:
  // Opens the sockets of one start into `opened`; throws on the first failure, which leaves the
  // ones already opened to the caller to close.
  std::uint16_t openChannels(std::uint16_t port, const std::vector<std::string>& hosts,
                             std::vector<std::shared_ptr<DNSChannel>>& opened);

  std::string suffix_;
  asio::io_context& context_;
  DNSHandler::IsKnown isKnown_;
  std::mutex mutex_;  // held only to copy or swap channels_, never across a wait
  std::vector<std::shared_ptr<DNSChannel>> channels_;
};

}  // namespace pierwick
