#include "core/health/tcp_probe.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pierwick {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

Duration since(Clock::time_point start) { return Duration::from(Clock::now() - start); }

std::string errorText(const std::error_code& error) {
  if (error == asio::error::operation_aborted) {
    return "cancelled";
  }
  if (error.value() == ECONNREFUSED && error.category() == asio::system_category()) {
    return "connection refused";
  }
  return error.message();
}

}  // namespace

TCPProbe::TCPProbe(std::string host, int port) : host_(std::move(host)), port_(port) {}

asio::awaitable<HealthResult> TCPProbe::check(Duration deadline) {
  using namespace asio::experimental::awaitable_operators;
  const Clock::time_point start = Clock::now();
  const auto answer = [&start](bool passed, std::string detail) {
    return HealthResult{passed, since(start), std::move(detail), std::chrono::system_clock::now()};
  };
  if (port_ < 1 || port_ > 65535) {
    co_return answer(false, "invalid port " + std::to_string(port_));
  }
  const auto port = static_cast<asio::ip::port_type>(port_);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  std::vector<tcp::endpoint> endpoints;
  std::error_code addressError;
  const asio::ip::address literal = asio::ip::make_address(host_, addressError);
  if (host_ == "localhost") {
    endpoints = {tcp::endpoint(asio::ip::address_v4::loopback(), port),
                 tcp::endpoint(asio::ip::address_v6::loopback(), port)};
  } else if (!addressError) {
    endpoints = {tcp::endpoint(literal, port)};
  } else {
    // Asio resolves on its own thread, so a slow name server never holds up a strand.
    tcp::resolver resolver(executor);
    auto [resolveError, results] =
        co_await resolver.async_resolve(host_, std::to_string(port), asTuple);
    if (resolveError) {
      co_return answer(false, errorText(resolveError));
    }
    for (const auto& entry : results) {
      endpoints.push_back(entry.endpoint());
    }
  }

  tcp::socket socket(executor);
  asio::steady_timer timer(executor, deadline.toChrono());
  // The timer goes first, so index 0 means the deadline passed; `||` cancels and awaits the
  // loser before it returns.
  auto timeout = timer.async_wait(asTuple);
  auto connection = asio::async_connect(socket, endpoints, asTuple);
  auto first = co_await (std::move(timeout) || std::move(connection));
  if (first.index() == 0) {
    const auto [timerError] = std::get<0>(first);
    co_return answer(
        false, timerError ? errorText(timerError) : "timed out after " + durationText(deadline));
  }
  const auto [connectError, endpoint] = std::get<1>(first);
  (void)endpoint;
  co_return answer(!connectError, connectError ? errorText(connectError) : "connected");
}

}  // namespace pierwick
