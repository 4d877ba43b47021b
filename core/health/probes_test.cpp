// Tests of the HTTP and TCP probes against servers started here on the loopback interface:
// real sockets, real libcurl, and the exact details a user reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/base/blocking_pool.h"
#include "core/health/http_probe.h"
#include "core/health/never_configured_probe.h"
#include "core/health/tcp_probe.h"
#include "core/testing/loopback_server.h"
#include "core/testing/run_blocking.h"

namespace pierwick {
namespace {

using test::closedLoopbackPort;
using test::LoopbackServer;
using test::runBlocking;
using Family = LoopbackServer::Family;

// Answers every request with `status` and closes the connection.
LoopbackServer::Responder answering(int status) {
  return [status](int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) {
        return false;
      }
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string response = "HTTP/1.1 " + std::to_string(status) +
                                 " Whatever\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n"
                                 "Connection: close\r\n\r\nok";
    (void)!::write(connection, response.data(), response.size());
    return false;
  };
}

// Accepts and never answers.
bool hang(int /*connection*/) { return true; }

// Connections that fill a listener's accept queue (the listener never accepts), so that the
// kernel drops further SYNs and a connect neither completes nor fails.
class QueueFiller {
public:
  explicit QueueFiller(int port) {
    for (int filler = 0; filler < 4; ++filler) {
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
      sockets_.push_back(socket);
    }
  }
  ~QueueFiller() {
    for (const int socket : sockets_) {
      ::close(socket);
    }
  }
  QueueFiller(const QueueFiller&) = delete;
  QueueFiller& operator=(const QueueFiller&) = delete;

private:
  std::vector<int> sockets_;
};

HealthResult checkOnce(HealthProbe& probe, Duration deadline) {
  return runBlocking(probe.check(deadline));
}

// One HTTP check. The pool lives inside the coroutine, so that it has finished with the test's
// executor before that executor goes away.
HealthResult checkHTTP(std::string address, HTTPExpectation expect, Duration deadline) {
  return runBlocking([](std::string target, HTTPExpectation expectation,
                        Duration allowed) -> asio::awaitable<HealthResult> {
    BlockingPool pool(1);
    HTTPProbe probe(std::move(target), std::move(expectation), pool);
    co_return co_await probe.check(allowed);
  }(std::move(address), std::move(expect), deadline));
}

std::string url(int port, std::string_view host = "127.0.0.1", std::string_view path = "/health") {
  return "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
}

TEST(HTTPProbe, JudgesTheStatusByTheExpectation) {
  const LoopbackServer redirect(answering(302));
  const LoopbackServer failing(answering(500));
  const HTTPExpectation byDefault = ExpectDefaultRange{};
  const HTTPExpectation twoHundreds = ExpectRange2xx{};
  const HTTPExpectation listed = ExpectCodes{{200, 204}};

  struct Case {
    int port;
    HTTPExpectation expect;
    bool passed;
    std::string detail;
  };
  const Case cases[] = {
      {redirect.port(), byDefault, true, "HTTP 302"},  // the redirect itself is the answer
      {redirect.port(), twoHundreds, false, "HTTP 302 (expected 2xx)"},
      {failing.port(), listed, false, "HTTP 500 (expected 200, 204)"},
      {failing.port(), byDefault, false, "HTTP 500 (expected 200–399)"},
      {failing.port(), HTTPExpectation{ExpectCodes{{500}}}, true, "HTTP 500"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.detail);
    const HealthResult result = checkHTTP(url(test.port), test.expect, Duration::seconds(5));
    EXPECT_EQ(result.passed, test.passed);
    EXPECT_EQ(result.detail, test.detail);
    EXPECT_GT(result.latency, Duration());
  }
}

TEST(HTTPProbe, ExpectationTexts) {
  EXPECT_EQ(httpExpectationText(HTTPExpectation{ExpectDefaultRange{}}), "200–399");
  EXPECT_EQ(httpExpectationText(HTTPExpectation{ExpectCodes{}}), "");
  EXPECT_FALSE(matches(HTTPExpectation{ExpectCodes{}}, 200));
  EXPECT_TRUE(matches(HTTPExpectation{ExpectDefaultRange{}}, 399));
  EXPECT_FALSE(matches(HTTPExpectation{ExpectDefaultRange{}}, 400));
  EXPECT_FALSE(matches(HTTPExpectation{ExpectRange2xx{}}, 199));
}

TEST(HTTPProbe, AServerThatNeverAnswersTimesOutWithTheTimeAllowed) {
  const LoopbackServer silent(hang);
  const HealthResult result =
      checkHTTP(url(silent.port()), HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(2));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "timed out after 2s");
  EXPECT_GE(result.latency, Duration::seconds(2));
  EXPECT_LT(result.latency, Duration::seconds(2) + Duration::milliseconds(1500));
}

TEST(HTTPProbe, RefusedConnectionsAndOtherSchemes) {
  const int port = closedLoopbackPort();
  EXPECT_EQ(
      checkHTTP(url(port), HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(5)).detail,
      "connection refused");
  EXPECT_EQ(
      checkHTTP(url(port, "localhost"), HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(5))
          .detail,
      "connection refused");

  // Other schemes make no request at all: a server that would answer 200 is never asked.
  std::atomic<int> requests = 0;
  const LoopbackServer counting([&requests](int connection) {
    ++requests;
    return answering(200)(connection);
  });
  for (const std::string& address :
       {"ftp://127.0.0.1:" + std::to_string(counting.port()) + "/",
        std::string("file:///etc/hostname"),
        "gopher://127.0.0.1:" + std::to_string(counting.port()) + "/"}) {
    SCOPED_TRACE(address);
    const HealthResult result =
        checkHTTP(address, HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(5));
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.detail, "not an HTTP response");
  }
  EXPECT_EQ(
      checkHTTP(url(counting.port()), HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(5))
          .detail,
      "HTTP 200");
  EXPECT_EQ(requests.load(), 1);
}

TEST(HTTPProbe, LocalhostReachesAServerOnEitherLoopbackAddress) {
  for (const Family family : {Family::ipv4, Family::ipv6}) {
    const LoopbackServer server(answering(204), family);
    EXPECT_EQ(checkHTTP(url(server.port(), "localhost"), HTTPExpectation{ExpectDefaultRange{}},
                        Duration::seconds(5))
                  .detail,
              "HTTP 204")
        << (family == Family::ipv4 ? "127.0.0.1" : "::1");
  }
}

// A TLS server context with a fresh self-signed certificate for 127.0.0.1, which no trust
// store knows.
std::shared_ptr<SSL_CTX> selfSignedContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(context.get(), certificate);
  SSL_CTX_use_PrivateKey(context.get(), key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

TEST(HTTPProbe, RefusesACertificateNobodyTrusts) {
  const std::shared_ptr<SSL_CTX> context = selfSignedContext();
  std::atomic<int> handshakes = 0;
  const LoopbackServer server([&context, &handshakes](int connection) {
    SSL* tls = SSL_new(context.get());
    SSL_set_fd(tls, connection);
    if (SSL_accept(tls) == 1) {
      ++handshakes;
      answering(200)(connection);
    }
    SSL_free(tls);
    return false;
  });
  const HealthResult result =
      checkHTTP("https://127.0.0.1:" + std::to_string(server.port()) + "/",
                HTTPExpectation{ExpectDefaultRange{}}, Duration::seconds(5));
  EXPECT_FALSE(result.passed);
  EXPECT_THAT(result.detail, ::testing::HasSubstr("certificate"));
  EXPECT_EQ(handshakes.load(), 0);
}

TEST(HTTPProbe, CancellingTheCheckEndsItAtOnce) {
  const LoopbackServer silent(hang);
  const auto started = std::chrono::steady_clock::now();
  runBlocking([](std::string address) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    BlockingPool pool(1);
    HTTPProbe probe(std::move(address), HTTPExpectation{ExpectDefaultRange{}}, pool);
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto shortWait = soon.async_wait(asio::use_awaitable);
    auto check = probe.check(Duration::seconds(60));
    auto first = co_await (std::move(check) || std::move(shortWait));
    EXPECT_EQ(first.index(), 1u) << "the check ended before it was cancelled";
  }(url(silent.port())));
  // The pool waits for its transfer when it goes: had the transfer not stopped, this took 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(TCPProbe, ConnectsRefusesAndRefusesBadPorts) {
  const LoopbackServer listening(nullptr);
  const int closed = closedLoopbackPort();
  struct Case {
    std::string host;
    int port;
    bool passed;
    std::string detail;
  };
  const Case cases[] = {
      {"127.0.0.1", listening.port(), true, "connected"},
      {"localhost", listening.port(), true, "connected"},
      {"127.0.0.1", closed, false, "connection refused"},
      {"localhost", closed, false, "connection refused"},
      {"127.0.0.1", 0, false, "invalid port 0"},
      {"127.0.0.1", 70000, false, "invalid port 70000"},
      {"127.0.0.1", -1, false, "invalid port -1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host + ":" + std::to_string(test.port));
    TCPProbe probe(test.host, test.port);
    const HealthResult result = checkOnce(probe, Duration::seconds(5));
    EXPECT_EQ(result.passed, test.passed);
    EXPECT_EQ(result.detail, test.detail);
  }
  const LoopbackServer sixOnly(nullptr, Family::ipv6);
  TCPProbe local("localhost", sixOnly.port());
  EXPECT_EQ(checkOnce(local, Duration::seconds(5)).detail, "connected");
}

TEST(TCPProbe, AConnectThatHangsTimesOutWithTheTimeAllowed) {
  const LoopbackServer full(nullptr, Family::ipv4, 0);
  const QueueFiller fillers(full.port());
  TCPProbe probe("127.0.0.1", full.port());
  const HealthResult result = checkOnce(probe, Duration::milliseconds(300));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "timed out after 300ms");
  EXPECT_GE(result.latency, Duration::milliseconds(300));
}

TEST(TCPProbe, CancellingTheCheckEndsItAtOnce) {
  const LoopbackServer full(nullptr, Family::ipv4, 0);
  const QueueFiller fillers(full.port());
  const auto started = std::chrono::steady_clock::now();
  runBlocking([](int port) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    TCPProbe probe("127.0.0.1", port);
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto shortWait = soon.async_wait(asio::use_awaitable);
    auto check = probe.check(Duration::seconds(60));
    auto first = co_await (std::move(check) || std::move(shortWait));
    EXPECT_EQ(first.index(), 1u) << "the check ended before it was cancelled";
  }(full.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(NeverConfiguredProbe, NeverPasses) {
  NeverConfiguredProbe probe;
  const HealthResult result = checkOnce(probe, Duration::seconds(2));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.detail, "no health check configured");
  EXPECT_EQ(result.latency, Duration());
}

}  // namespace
}  // namespace pierwick
