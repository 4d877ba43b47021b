// The real system steps on temporary trees: the root helper through stand-in pkexec programs,
// certutil on a temporary NSS database, real listeners, a private /etc/hosts and a TLS server on
// 127.0.0.1. Nothing here touches this machine's /etc, trust store or resolver.
#include "proxy/linux_domain_system.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <asio/this_coro.hpp>

#include "core/process/port_scanner.h"
#include "core/process/process_launcher.h"
#include "core/testing/loopback_server.h"
#include "core/testing/program_run.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/testing/until.h"
#include "domains-helper/resolver_text.h"
#include "proxy/certificate_facts.h"
#include "proxy/local_ca.h"
#include "proxy/nss_database.h"
#include "proxy/openssl_handles.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::string_view installID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view privateHostsVariable = "PIERWICK_PRIVATE_HOSTS";

fs::path binFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void writeExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class LinuxDomainSystemTest : public testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the helper is run as root, as pkexec would";
    }
    for (const char* folder : {"usr/share/ca-certificates", "usr/local/share/ca-certificates",
                               "etc/ssl/certs", "etc/ca-certificates/update.d"}) {
      fs::create_directories(tree_.path() / "root" / folder);
    }
    std::ofstream(tree_.path() / "root/etc/ca-certificates.conf");
    writeExecutable(tree_.path() / "pkexec-allows", "#!/bin/sh\nexec \"$@\"\n");
    writeExecutable(tree_.path() / "pkexec-dismissed", "#!/bin/sh\nexit 126\n");
    writeExecutable(tree_.path() / "pkexec-refuses",
                    "#!/bin/sh\necho 'Error executing command as another user: Not authorized' "
                    ">&2\nexit 127\n");
  }

  LinuxDomainSystemSettings settings(const std::string& pkexec = "pkexec-allows") const {
    LinuxDomainSystemSettings settings;
    settings.elevate = {(tree_.path() / pkexec).string()};
    settings.helper = (binFolder() / "pierwick-domains-helper").string();
    settings.helperOptions = {"--root", (tree_.path() / "root").string()};
    settings.root = tree_.path() / "root";
    settings.nssDatabase = tree_.path() / "nssdb";
    settings.resolverServiceRunning = [] { return true; };
    return settings;
  }

  template <class Result>
  Result run(LinuxDomainSystemSettings chosen,
             std::function<asio::awaitable<Result>(LinuxDomainSystem&)> step) {
    auto body = [this, &chosen, step]() -> asio::awaitable<Result> {
      LinuxDomainSystem system(std::move(chosen), pool_);
      co_return co_await step(system);
    };
    return test::runBlocking(body());
  }

  // The failure of a changing step, or nothing when it succeeded.
  std::optional<DomainSystemError> failureOf(
      LinuxDomainSystemSettings chosen,
      std::function<asio::awaitable<void>(LinuxDomainSystem&)> step) {
    try {
      run<std::monostate>(std::move(chosen),
                          [step](LinuxDomainSystem& system) -> asio::awaitable<std::monostate> {
                            co_await step(system);
                            co_return std::monostate{};
                          });
    } catch (const DomainSystemError& error) {
      return error;
    }
    return std::nullopt;
  }

  test::TempDir tree_;
  BlockingPool pool_{2};
};

TEST_F(LinuxDomainSystemTest, WritesReadsAndRemovesTheResolverDropInThroughTheHelper) {
  const auto write = [](LinuxDomainSystem& system) {
    return system.writeResolver(std::string(installID), 15353);
  };
  EXPECT_EQ(failureOf(settings(), write), std::nullopt);
  const auto read = [](LinuxDomainSystem& system) { return system.readResolver(); };
  EXPECT_EQ(run<std::optional<std::string>>(settings(), read), resolverText(installID, 15353));

  const auto remove = [](LinuxDomainSystem& system) { return system.removeResolver(); };
  EXPECT_EQ(failureOf(settings(), remove), std::nullopt);
  EXPECT_EQ(run<std::optional<std::string>>(settings(), read), std::nullopt);
}

TEST_F(LinuxDomainSystemTest, PkexecOutcomesBecomeCancelledOrFailed) {
  const auto write = [](LinuxDomainSystem& system) {
    return system.writeResolver(std::string(installID), 15353);
  };
  EXPECT_EQ(failureOf(settings("pkexec-dismissed"), write), DomainSystemError::cancelled());
  EXPECT_EQ(failureOf(settings("pkexec-refuses"), write),
            DomainSystemError::failed("Error executing command as another user: Not authorized"));

  LinuxDomainSystemSettings withoutResolved = settings("pkexec-dismissed");
  withoutResolved.resolverServiceRunning = [] { return false; };
  EXPECT_EQ(failureOf(withoutResolved, write),
            DomainSystemError::failed("Local domains need systemd-resolved. Install the "
                                      "systemd-resolved package, then try again."));

  // pkexec would run as root whatever replaced a helper that others can write.
  fs::create_directories(tree_.path() / "loose");
  fs::copy_file(binFolder() / "pierwick-domains-helper",
                tree_.path() / "loose" / "pierwick-domains-helper");
  fs::permissions(tree_.path() / "loose", fs::perms::all);
  LinuxDomainSystemSettings looseHelper = settings();
  looseHelper.helper = (tree_.path() / "loose" / "pierwick-domains-helper").string();
  const auto unsafe = failureOf(looseHelper, write);
  ASSERT_TRUE(unsafe);
  EXPECT_THAT(unsafe->message(), HasSubstr("must belong to root and be writable by root alone"));
  EXPECT_FALSE(fs::exists(tree_.path() / "root" / fs::path(resolverDropInPath).relative_path()));

  // The helper's own refusal reaches the user in its words.
  const auto badPort = [](LinuxDomainSystem& system) {
    return system.writeResolver(std::string(installID), 53);
  };
  const auto refused = failureOf(settings(), badPort);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->message(), HasSubstr("1024 to 65535"));
}

TEST_F(LinuxDomainSystemTest, TrustsTheCAForTheSystemAndTheUserAndTakesItBack) {
  const LocalCA ca = LocalCA::create("ann@desk, 0f8fad5b", "test", LocalCA::Clock::now());
  const std::string pem = ca.pem();
  const auto trusted = [&] {
    return run<bool>(settings(),
                     [pem](LinuxDomainSystem& system) { return system.isCertificateTrusted(pem); });
  };
  EXPECT_FALSE(trusted());
  EXPECT_EQ(
      failureOf(settings(),
                [pem](LinuxDomainSystem& system) { return system.addTrustedCertificate(pem); }),
      std::nullopt);
  EXPECT_TRUE(trusted());
  const test::ProgramRun listed = test::runProgram(
      {"/usr/bin/certutil", "-L", "-d", "sql:" + (tree_.path() / "nssdb").string()}, "/",
      {{"PATH", "/usr/bin:/bin"}});
  EXPECT_THAT(listed.output,
              testing::ContainsRegex("Pierwick Local CA \\(ann@desk, 0f8fad5b\\) +C,,"));
  std::ifstream bundle(tree_.path() / "root/etc/ssl/certs/ca-certificates.crt");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(bundle), {}),
              HasSubstr(pem.substr(28, 64)));

  EXPECT_EQ(
      failureOf(settings(),
                [pem](LinuxDomainSystem& system) { return system.removeTrustedCertificate(pem); }),
      std::nullopt);
  EXPECT_FALSE(trusted());
}

TEST_F(LinuxDomainSystemTest, RefusedSystemTrustLeavesNoUserTrustBehind) {
  const LocalCA ca = LocalCA::create("ann@desk", "test", LocalCA::Clock::now());
  const std::string pem = ca.pem();
  EXPECT_EQ(
      failureOf(settings("pkexec-dismissed"),
                [pem](LinuxDomainSystem& system) { return system.addTrustedCertificate(pem); }),
      DomainSystemError::cancelled());
  const std::string nickname = readCertificateFacts(pem)->commonName;
  const auto trust = test::runBlocking(
      NSSDatabase(tree_.path() / "nssdb", "/usr/bin/certutil").tlsTrustByFingerprint(nickname));
  EXPECT_TRUE(trust.empty());

  LinuxDomainSystemSettings withoutCertutil = settings();
  withoutCertutil.certutil = "/nonexistent/certutil";
  EXPECT_EQ(
      failureOf(withoutCertutil,
                [pem](LinuxDomainSystem& system) { return system.addTrustedCertificate(pem); }),
      DomainSystemError::failed(
          "Pierwick needs certutil (package libnss3-tools) to trust its certificate."));
}

// Two CAs of one install share a subject, so certutil gives them one nickname.
TEST(NSSDatabase, RemovalSparesAnotherCertificateOfTheSameNickname) {
  test::TempDir dir;
  NSSDatabase database(dir.path() / "nssdb", "/usr/bin/certutil");
  const auto now = LocalCA::Clock::now();
  const LocalCA first = LocalCA::create("ann@desk, 0f8fad5b", "test", now);
  const LocalCA second = LocalCA::create("ann@desk, 0f8fad5b", "test", now);
  const std::string nickname = readCertificateFacts(first.pem())->commonName;
  auto body = [&]() -> asio::awaitable<std::map<std::string, std::string>> {
    co_await database.create();
    co_await database.addTrusted(first.pem(), nickname);
    co_await database.addTrusted(second.pem(), nickname);
    const auto both = co_await database.tlsTrustByFingerprint(nickname);
    EXPECT_EQ(both.size(), 2u);
    co_await database.remove(first.fingerprint(), nickname);
    co_return co_await database.tlsTrustByFingerprint(nickname);
  };
  EXPECT_EQ(test::runBlocking(body()),
            (std::map<std::string, std::string>{{second.fingerprint(), "C"}}));
}

TEST(LinuxDomainSystemProbes, PortHolderNamesTheListeningProcess) {
  BlockingPool pool(2);
  const int port = test::closedLoopbackPort();
  auto body = [&]() -> asio::awaitable<void> {
    LinuxDomainSystem system(LinuxDomainSystemSettings{}, pool);
    EXPECT_EQ(co_await system.portHolder(port), std::nullopt);
    const std::vector<std::string> argv = {"/usr/bin/python3",   "-m",     "http.server",
                                           std::to_string(port), "--bind", "127.0.0.1"};
    const Environment environment = {{"PATH", "/usr/bin:/bin"}};
    const auto executor = co_await asio::this_coro::executor;
    const auto server = ProcessLauncher::launch(executor, argv, "/", environment, true);
    auto listening = [port] {
      return PortScanner::acceptsConnections(port, std::chrono::milliseconds(50));
    };
    co_await test::until(listening);
    EXPECT_EQ(co_await system.portHolder(port),
              "python3 (pid " + std::to_string(server->pid()) + ")");
    server->signal(SIGTERM);
    auto ignore = [](std::string_view) {};
    co_await server->waitForExit(ignore);
  };
  test::runBlocking(body());
}

TEST(LinuxDomainSystemProbes, UDPPortInUseOnlyWhileBound) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  BlockingPool pool(1);
  const auto inUse = [&] {
    auto body = [&]() -> asio::awaitable<bool> {
      LinuxDomainSystem system(LinuxDomainSystemSettings{}, pool);
      co_return co_await system.udpPortInUse(port);
    };
    return test::runBlocking(body());
  };
  EXPECT_TRUE(inUse());
  ::close(socket);
  EXPECT_FALSE(inUse());
}

// Runs in a copy of this program under `unshare -m` with a private /etc/hosts (see below).
TEST(LinuxDomainSystemInPrivateHosts, ResolvesOnlyNamesWithALoopbackAddress) {
  if (std::getenv(privateHostsVariable.data()) == nullptr) {
    GTEST_SKIP() << "runs inside ResolvesToLoopbackWithAPrivateHostsFile";
  }
  BlockingPool pool(1);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.test", true}, {"six.test", true}, {"elsewhere.test", false}, {"late.test", true}};
  for (const auto& [host, loopback] : cases) {
    SCOPED_TRACE(host);
    auto body = [&, name = host]() -> asio::awaitable<bool> {
      LinuxDomainSystem system(LinuxDomainSystemSettings{}, pool);
      co_return co_await system.resolvesToLoopback(name);
    };
    EXPECT_EQ(test::runBlocking(body()), loopback);
  }
}

TEST(LinuxDomainSystemProbes, ResolvesToLoopbackWithAPrivateHostsFile) {
  if (::geteuid() != 0 || std::getenv(privateHostsVariable.data()) != nullptr) {
    GTEST_SKIP() << "needs root for a private mount namespace";
  }
  test::TempDir dir;
  std::ofstream(dir.path() / "hosts") << "127.0.0.1 a.test\n::1 six.test\n"
                                         "192.0.2.1 elsewhere.test\n"
                                         "192.0.2.2 late.test\n::1 late.test\n";
  const std::string script =
      "mount --bind \"$1\" /etc/hosts && exec \"$0\" "
      "--gtest_filter=LinuxDomainSystemInPrivateHosts.*";
  const test::ProgramRun run = test::runProgram(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
       fs::read_symlink("/proc/self/exe").string(), (dir.path() / "hosts").string()},
      "/", {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {std::string(privateHostsVariable), "1"}});
  if (run.output.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no private mount namespace here: " << run.output;
  }
  EXPECT_TRUE(run.succeeded()) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test"));
}

// A TLS server on 127.0.0.1 answering one request with `body`, its leaf issued for "localhost"
// by a CA limited to that name.
class CheckPageServer {
public:
  explicit CheckPageServer(std::string body)
      : ca_(LocalCA::create("check", "localhost", LocalCA::Clock::now())),
        context_(ca_.issueLeaf({"localhost"}, LocalCA::Clock::now())),
        server_([this, body](int connection) { return answer(connection, body); }) {}

  int port() const { return server_.port(); }
  std::string caPEM() const { return ca_.pem(); }

private:
  bool answer(int connection, const std::string& body) {
    const std::unique_ptr<SSL, OpenSSLFree<SSL_free>> tls(SSL_new(context_.get()));
    SSL_set_fd(tls.get(), connection);
    if (SSL_accept(tls.get()) == 1) {
      char request[4096];
      SSL_read(tls.get(), request, sizeof request);
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      SSL_write(tls.get(), response.data(), static_cast<int>(response.size()));
      SSL_shutdown(tls.get());
    }
    return false;
  }

  LocalCA ca_;
  std::shared_ptr<SSL_CTX> context_;
  test::LoopbackServer server_;
};

TEST(LinuxDomainSystemProbes, CheckHTTPSNeedsTrustAndTheCheckPage) {
  test::TempDir dir;
  BlockingPool pool(1);
  const auto check = [&](const CheckPageServer& server, bool withItsCA) {
    LinuxDomainSystemSettings settings;
    if (withItsCA) {
      std::ofstream(dir.path() / "ca.pem") << server.caPEM();
      settings.caBundle = (dir.path() / "ca.pem").string();
    }
    auto body = [&]() -> asio::awaitable<bool> {
      LinuxDomainSystem system(settings, pool);
      co_return co_await system.checkHTTPS("https://localhost:" + std::to_string(server.port()) +
                                           "/.pierwick/status");
    };
    return test::runBlocking(body());
  };
  const CheckPageServer checkPage(R"({"check":"ok"})");
  EXPECT_TRUE(check(checkPage, true));
  EXPECT_FALSE(check(checkPage, false));
  const CheckPageServer otherPage("hello");
  EXPECT_FALSE(check(otherPage, true));
}

}  // namespace
}  // namespace pierwick
