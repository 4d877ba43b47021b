#include "proxy/linux_domain_system.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <systemd/sd-bus.h>

#include "core/base/logger.h"
#include "core/base/pierwick_error.h"
#include "core/platform/process_table.h"
#include "core/platform/user_account.h"
#include "core/process/port_scanner.h"
#include "core/state/atomic_write.h"
#include "domains-helper/resolver_text.h"
#include "proxy/certificate_facts.h"
#include "proxy/program_outcome.h"

namespace pierwick {
namespace {

const Logger logger("domains");

constexpr std::string_view systemAnchors = "/usr/local/share/ca-certificates";
constexpr std::size_t checkBodyLimit = 64 * 1024;

std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
  return root / std::filesystem::path(absolute).relative_path();
}

DomainSystemError unreadableCertificate() {
  return DomainSystemError::failed("The certificate couldn't be read.");
}

// pkexec runs only what root alone could have put there; a helper that someone else can replace
// would run their program as root.
bool isWritableByRootAlone(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && status.st_uid == 0 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool hasResolvedOnSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // A ping starts the service when the bus can activate it, and fails when there is none.
  const int pinged =
      sd_bus_call_method(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                         "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return pinged >= 0;
}

std::optional<std::string> holderOfTCPPort(int port) {
  for (const Listener& listener : PortScanner::listeners(PortScanner::allProcessIDs())) {
    if (listener.port != port) {
      continue;
    }
    const std::string pid = std::to_string(listener.pid);
    if (const std::optional<std::string> name = liveProcessName(listener.pid)) {
      return *name + " (pid " + pid + ")";
    }
    return "pid " + pid;
  }
  if (PortScanner::acceptsConnections(port, std::chrono::milliseconds(250))) {
    return "another process";
  }
  return std::nullopt;
}

bool isUDPPortInUse(int port) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool inUse =
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno == EADDRINUSE;
  ::close(socket);
  return inUse;
}

bool resolvesToThisComputer(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
    return false;
  }
  bool loopback = false;
  for (const addrinfo* entry = found; entry != nullptr && !loopback; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      loopback = IN6_IS_ADDR_LOOPBACK(&address->sin6_addr);
    } else if (entry->ai_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      loopback = address->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
  }
  ::freeaddrinfo(found);
  return loopback;
}

std::size_t appendBody(char* bytes, std::size_t size, std::size_t count, void* body) {
  auto& text = *static_cast<std::string*>(body);
  const std::size_t length = size * count;
  text.append(bytes, std::min(length, checkBodyLimit - std::min(checkBodyLimit, text.size())));
  return length;
}

bool answersCheckPage(const std::string& url, const std::string& caBundle) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (curl == nullptr) {
    return false;
  }
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (!caBundle.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caBundle.c_str());
  }
  long status = 0;
  return curl_easy_perform(curl.get()) == CURLE_OK &&
         curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
         status == 200 && body.find("\"check\"") != std::string::npos;
}

}  // namespace

LinuxDomainSystemSettings systemDomainSettings() {
  LinuxDomainSystemSettings settings;
  settings.helper = PIERWICK_DOMAINS_HELPER_PATH;
  settings.nssDatabase = std::filesystem::path(accountHomeFolder()) / ".pki" / "nssdb";
  settings.resolverServiceRunning = hasResolvedOnSystemBus;
  return settings;
}

LinuxDomainSystem::LinuxDomainSystem(LinuxDomainSystemSettings settings, BlockingPool& pool)
    : settings_(std::move(settings)),
      pool_(pool),
      nss_(settings_.nssDatabase, settings_.certutil) {}

asio::awaitable<std::optional<std::string>> LinuxDomainSystem::portHolder(int port) {
  auto holder = [port] { return holderOfTCPPort(port); };
  co_return co_await pool_.run(std::move(holder));
}

asio::awaitable<bool> LinuxDomainSystem::udpPortInUse(int port) { co_return isUDPPortInUse(port); }

asio::awaitable<void> LinuxDomainSystem::runHelper(std::vector<std::string> verb,
                                                   std::optional<std::string> input) {
  const std::filesystem::path helper = settings_.helper;
  if (!isWritableByRootAlone(helper) || !isWritableByRootAlone(helper.parent_path())) {
    throw DomainSystemError::failed("Pierwick's domains helper (" + helper.string() +
                                    ") must belong to root and be writable by root alone.");
  }
  std::vector<std::string> argv = settings_.elevate;
  argv.push_back(helper);
  argv.insert(argv.end(), settings_.helperOptions.begin(), settings_.helperOptions.end());
  argv.insert(argv.end(), verb.begin(), verb.end());
  Environment environment = {{"PATH", "/usr/bin:/bin"}};
  std::optional<ProgramOutcome> outcome;
  std::optional<std::string> startFailure;
  try {
    outcome = co_await runToEnd(std::move(argv), std::move(environment), std::move(input));
  } catch (const PierwickError& error) {
    startFailure = error.message();
  }
  if (startFailure) {
    throw DomainSystemError::failed(*startFailure);
  }
  if (outcome->succeeded()) {
    co_return;
  }
  if (outcome->exit == ExitStatus::exited(126)) {
    throw DomainSystemError::cancelled();
  }
  const std::string reason = outcome->trimmedOutput();
  throw DomainSystemError::failed(
      reason.empty() ? "The domains helper " + outcome->exit.description() + "." : reason);
}

asio::awaitable<void> LinuxDomainSystem::addTrustedCertificate(std::string pem) {
  const std::optional<CertificateFacts> facts = readCertificateFacts(pem);
  if (!facts) {
    throw unreadableCertificate();
  }
  if (!nss_.isUsable()) {
    throw DomainSystemError::failed(
        "Pierwick needs certutil (package libnss3-tools) to trust its certificate.");
  }
  std::optional<std::string> nssFailure;
  bool addedToNSS = false;
  try {
    const auto trust = co_await nss_.tlsTrustByFingerprint(facts->commonName);
    const auto found = trust.find(facts->sha256);
    if (found == trust.end() || found->second != "C") {
      co_await nss_.create();
      co_await nss_.addTrusted(pem, facts->commonName);
      addedToNSS = true;
    }
  } catch (const PierwickError& error) {
    nssFailure = error.message();
  }
  if (nssFailure) {
    throw DomainSystemError::failed(*nssFailure);
  }
  std::optional<DomainSystemError> systemFailure;
  try {
    std::vector<std::string> verb = {"install-ca"};
    co_await runHelper(std::move(verb), pem);
  } catch (const DomainSystemError& error) {
    systemFailure = error;
  }
  if (!systemFailure) {
    co_return;
  }
  // Trusted by half of this computer is worse than not at all: the user's browser would accept
  // what command-line tools refuse.
  if (addedToNSS) {
    try {
      co_await nss_.remove(facts->sha256, facts->commonName);
    } catch (const PierwickError& error) {
      logger.error("the certificate stays in the NSS database: {}", error.message());
    }
  }
  throw *systemFailure;
}

asio::awaitable<void> LinuxDomainSystem::removeTrustedCertificate(std::string pem) {
  const std::optional<CertificateFacts> facts = readCertificateFacts(pem);
  if (!facts) {
    throw unreadableCertificate();
  }
  std::vector<std::string> verb = {"remove-ca"};
  co_await runHelper(std::move(verb), pem);
  if (!nss_.isUsable()) {
    co_return;
  }
  std::optional<std::string> nssFailure;
  try {
    co_await nss_.remove(facts->sha256, facts->commonName);
  } catch (const PierwickError& error) {
    nssFailure = error.message();
  }
  if (nssFailure) {
    throw DomainSystemError::failed(*nssFailure);
  }
}

asio::awaitable<bool> LinuxDomainSystem::isCertificateTrusted(std::string pem) {
  const std::optional<CertificateFacts> facts = readCertificateFacts(pem);
  if (!facts || !nss_.isUsable()) {
    co_return false;
  }
  const std::filesystem::path anchor =
      under(settings_.root, systemAnchors) / ("pierwick-" + facts->sha256.substr(0, 16) + ".crt");
  auto readAnchor = [anchor] { return readRegularFile(anchor, 64 * 1024, SymbolicLinks::keep); };
  const auto anchorText = co_await pool_.run(std::move(readAnchor));
  if (!anchorText) {
    co_return false;
  }
  const std::optional<CertificateFacts> anchored = readCertificateFacts(*anchorText);
  if (!anchored || anchored->der != facts->der) {
    co_return false;
  }
  const auto trust = co_await nss_.tlsTrustByFingerprint(facts->commonName);
  const auto found = trust.find(facts->sha256);
  co_return found != trust.end() && found->second == "C";
}

asio::awaitable<std::optional<std::string>> LinuxDomainSystem::readResolver() {
  const std::filesystem::path path = under(settings_.root, resolverDropInPath);
  auto read = [path] { return readRegularFile(path, 64 * 1024, SymbolicLinks::resolve); };
  const auto text = co_await pool_.run(std::move(read));
  if (!text) {
    co_return std::nullopt;
  }
  co_return *text;
}

asio::awaitable<void> LinuxDomainSystem::writeResolver(std::string installID, int dnsPort) {
  const bool running = co_await pool_.run(settings_.resolverServiceRunning);
  if (!running) {
    throw DomainSystemError::failed(
        "Local domains need systemd-resolved. Install the systemd-resolved package, then try "
        "again.");
  }
  std::vector<std::string> verb = {"write-resolver", installID, std::to_string(dnsPort)};
  co_await runHelper(std::move(verb));
}

asio::awaitable<void> LinuxDomainSystem::removeResolver() {
  std::vector<std::string> verb = {"remove-resolver"};
  co_await runHelper(std::move(verb));
}

asio::awaitable<bool> LinuxDomainSystem::resolvesToLoopback(std::string host) {
  auto resolve = [host] { return resolvesToThisComputer(host); };
  co_return co_await pool_.run(std::move(resolve));
}

asio::awaitable<bool> LinuxDomainSystem::checkHTTPS(std::string url) {
  auto check = [url, caBundle = settings_.caBundle] { return answersCheckPage(url, caBundle); };
  co_return co_await pool_.run(std::move(check));
}

}  // namespace pierwick
