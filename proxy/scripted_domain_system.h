// ScriptedDomainSystem: a DomainSystem for the installer's tests that keeps this computer's
// trust and resolver drop-in in memory, fails the steps a test names, and can hold the resolver
// write the way an open administrator prompt holds it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/one_shot.h"
#include "domains-helper/resolver_text.h"
#include "proxy/domain_system.h"

namespace pierwick::test {

class ScriptedDomainSystem final : public DomainSystem {
public:
  std::optional<std::string> tcpHolder;
  bool udpInUse = false;
  std::set<std::string> trusted;  // PEM texts
  std::optional<std::string> resolver;
  bool resolves = true;
  bool answersHTTPS = true;

  // The failure of each changing step, when it should fail; by certificate for the trust steps.
  std::function<std::optional<DomainSystemError>(const std::string& pem)> addFailure;
  std::function<std::optional<DomainSystemError>(const std::string& pem)> removeTrustFailure;
  std::optional<DomainSystemError> writeFailure;
  std::optional<DomainSystemError> removeResolverFailure;
  bool resolverSurvivesRemoval = false;

  // While set, writeResolver settles `reachedWrite` and waits for `releaseWrite`.
  bool holdWrite = false;
  OneShot<void> reachedWrite;
  OneShot<void> releaseWrite;

  std::vector<std::string> changes;  // the changing calls, in order

  asio::awaitable<std::optional<std::string>> portHolder(int) override { co_return tcpHolder; }
  asio::awaitable<bool> udpPortInUse(int) override { co_return udpInUse; }

  asio::awaitable<void> addTrustedCertificate(std::string pem) override {
    changes.push_back("addTrustedCertificate");
    if (addFailure) {
      if (const auto failure = addFailure(pem)) {
        throw *failure;
      }
    }
    trusted.insert(pem);
    co_return;
  }
  asio::awaitable<void> removeTrustedCertificate(std::string pem) override {
    changes.push_back("removeTrustedCertificate");
    if (removeTrustFailure) {
      if (const auto failure = removeTrustFailure(pem)) {
        throw *failure;
      }
    }
    trusted.erase(pem);
    co_return;
  }
  asio::awaitable<bool> isCertificateTrusted(std::string pem) override {
    co_return trusted.contains(pem);
  }
  asio::awaitable<std::optional<std::string>> readResolver() override { co_return resolver; }
  asio::awaitable<void> writeResolver(std::string installID, int dnsPort) override {
    changes.push_back("writeResolver");
    if (holdWrite) {
      reachedWrite.resolve();
      co_await releaseWrite.wait();
    }
    if (writeFailure) {
      throw *writeFailure;
    }
    resolver = resolverText(installID, dnsPort);
  }
  asio::awaitable<void> removeResolver() override {
    changes.push_back("removeResolver");
    if (removeResolverFailure) {
      throw *removeResolverFailure;
    }
    if (!resolverSurvivesRemoval) {
      resolver.reset();
    }
    co_return;
  }
  asio::awaitable<bool> resolvesToLoopback(std::string) override { co_return resolves; }
  asio::awaitable<bool> checkHTTPS(std::string) override { co_return answersHTTPS; }
};

}  // namespace pierwick::test
