#include "proxy/dns_responder.h"

#include <cerrno>
#include <exception>
#include <utility>

#include <asio/ip/address.hpp>

#include "core/base/logger.h"
#include "proxy/dns_channel.h"

namespace pierwick {
namespace {

const Logger logger("domains");

// A computer with IPv6 switched off has no ::1; the responder then answers on 127.0.0.1 alone
// instead of not at all. A port taken on ::1 is still a failure.
bool isMissingIPv6Loopback(const asio::ip::address& address, const asio::error_code& error) {
  return address.is_v6() && address.is_loopback() &&
         (error == asio::error_code(EADDRNOTAVAIL, asio::system_category()) ||
          error == asio::error::address_family_not_supported);
}

}  // namespace

DNSResponder::DNSResponder(std::string suffix, asio::io_context& context,
                           DNSHandler::IsKnown isKnown)
    : suffix_(std::move(suffix)), context_(context), isKnown_(std::move(isKnown)) {}

asio::awaitable<std::uint16_t> DNSResponder::start(std::uint16_t port,
                                                   std::vector<std::string> hosts) {
  std::vector<std::shared_ptr<DNSChannel>> opened;
  std::exception_ptr failure;
  try {
    port = openChannels(port, hosts, opened);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    for (const std::shared_ptr<DNSChannel>& channel : opened) {
      co_await channel->close();
    }
    std::rethrow_exception(failure);
  }
  for (const std::shared_ptr<DNSChannel>& channel : opened) {
    channel->serve();
  }
  {
    const std::lock_guard lock(mutex_);
    channels_.insert(channels_.end(), opened.begin(), opened.end());
  }
  co_return port;
}

std::uint16_t DNSResponder::openChannels(std::uint16_t port, const std::vector<std::string>& hosts,
                                         std::vector<std::shared_ptr<DNSChannel>>& opened) {
  for (const std::string& host : hosts) {
    const asio::ip::udp::endpoint endpoint(asio::ip::make_address(host), port);
    try {
      opened.push_back(DNSChannel::open(context_, endpoint, DNSHandler(suffix_, isKnown_)));
    } catch (const asio::system_error& error) {
      if (!isMissingIPv6Loopback(endpoint.address(), error.code())) {
        throw;
      }
      logger.info("DNS answers without {}: {}", host, error.code().message());
      continue;
    }
    if (port == 0) {
      port = opened.back()->port();
    }
  }
  return port;
}

asio::awaitable<void> DNSResponder::stop() {
  std::vector<std::shared_ptr<DNSChannel>> closing;
  {
    const std::lock_guard lock(mutex_);
    closing.swap(channels_);
  }
  for (const std::shared_ptr<DNSChannel>& channel : closing) {
    co_await channel->close();
  }
}

}  // namespace pierwick
