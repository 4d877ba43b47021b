// LinuxDomainSystem: the local domains set-up on a Debian desktop with systemd-resolved. Changes
// to the system go through one root helper run by pkexec (pierwick-domains-helper: the resolver
// drop-in, the system's CA store); the user's NSS database is changed with certutil directly.
// Trust is for TLS servers only, in both stores.
//
// pkexec reports a dismissed password prompt as exit 126; anything else that is not 0 is a
// failure in the helper's own words.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/blocking_pool.h"
#include "proxy/domain_system.h"
#include "proxy/nss_database.h"

namespace pierwick {

struct LinuxDomainSystemSettings {
  // The program that elevates the helper, with its arguments before the helper's path.
  std::vector<std::string> elevate = {"/usr/bin/pkexec"};
  std::string helper;  // the installed helper; see domains-helper/CMakeLists.txt
  // Given to the helper before its verb; tests pass "--root" and a temporary tree.
  std::vector<std::string> helperOptions;
  // Where the drop-in and the system's CA anchors are read; "/" but for tests.
  std::filesystem::path root = "/";
  std::string certutil = "/usr/bin/certutil";
  std::filesystem::path nssDatabase;  // the user's, sql:$HOME/.pki/nssdb
  // Whether systemd-resolved is on the system bus; asked before the resolver's prompt.
  std::function<bool()> resolverServiceRunning;
  // The CA bundle of the HTTPS check; empty for libcurl's own, the system's bundle.
  std::string caBundle;
};

// The defaults for this computer and user: pkexec, the installed helper, the user's NSS database
// and systemd-resolved found on the system bus.
LinuxDomainSystemSettings systemDomainSettings();

class LinuxDomainSystem final : public DomainSystem {
public:
  LinuxDomainSystem(LinuxDomainSystemSettings settings, BlockingPool& pool);

  asio::awaitable<std::optional<std::string>> portHolder(int port) override;
  asio::awaitable<bool> udpPortInUse(int port) override;
  asio::awaitable<void> addTrustedCertificate(std::string pem) override;
  asio::awaitable<void> removeTrustedCertificate(std::string pem) override;
  asio::awaitable<bool> isCertificateTrusted(std::string pem) override;
  asio::awaitable<std::optional<std::string>> readResolver() override;
  asio::awaitable<void> writeResolver(std::string installID, int dnsPort) override;
  asio::awaitable<void> removeResolver() override;
  asio::awaitable<bool> resolvesToLoopback(std::string host) override;
  asio::awaitable<bool> checkHTTPS(std::string url) override;

private:
  // Runs the helper with `verb` through the elevating program. Throws DomainSystemError.
  asio::awaitable<void> runHelper(std::vector<std::string> verb,
                                  std::optional<std::string> input = std::nullopt);

  LinuxDomainSystemSettings settings_;
  BlockingPool& pool_;
  NSSDatabase nss_;
};

}  // namespace pierwick
