// DomainSystem: the steps of the local domains set-up that reach outside Pierwick (the resolver
// drop-in, the certificate's trust, the probes of ports, names and the HTTPS check), behind one
// interface so that the installer's flows can be tested over a scripted system.
// linux_domain_system.h is the real one.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace pierwick {

// The failure of a changing step: `cancelled` when the user dismissed an administrator prompt,
// else `failed` with a whole sentence for the user.
class DomainSystemError : public std::exception {
public:
  enum class Kind { failed, cancelled };

  static DomainSystemError failed(std::string message) {
    return DomainSystemError(Kind::failed, std::move(message));
  }
  static DomainSystemError cancelled() { return DomainSystemError(Kind::cancelled, "Cancelled."); }

  Kind kind() const { return kind_; }
  // The sentence for `failed`, "Cancelled." for `cancelled`.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const DomainSystemError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

private:
  DomainSystemError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

class DomainSystem {
public:
  virtual ~DomainSystem() = default;

  // Who listens on TCP `port`: "<name> (pid <n>)", "pid <n>", "another process" when something
  // accepts connections there unseen, or nothing when the port is free. Never fails.
  virtual asio::awaitable<std::optional<std::string>> portHolder(int port) = 0;
  // Whether binding UDP 127.0.0.1:`port` fails because the address is in use. Never fails.
  virtual asio::awaitable<bool> udpPortInUse(int port) = 0;

  // Trusts the CA of `pem` for TLS servers, for the user and for the system. Throws
  // DomainSystemError.
  virtual asio::awaitable<void> addTrustedCertificate(std::string pem) = 0;
  // Takes that trust away again, removing only this very certificate. Throws DomainSystemError.
  virtual asio::awaitable<void> removeTrustedCertificate(std::string pem) = 0;
  // Whether both the user and the system trust the certificate of `pem`. Never fails.
  virtual asio::awaitable<bool> isCertificateTrusted(std::string pem) = 0;

  // The resolver drop-in's text, or nothing when it is missing or unreadable. Never fails.
  virtual asio::awaitable<std::optional<std::string>> readResolver() = 0;
  // Writes the drop-in for this install and DNS port and reloads the resolver. Throws
  // DomainSystemError.
  virtual asio::awaitable<void> writeResolver(std::string installID, int dnsPort) = 0;
  // Removes the drop-in (a missing one is no error) and reloads the resolver. Throws
  // DomainSystemError.
  virtual asio::awaitable<void> removeResolver() = 0;

  // Whether the system resolver gives 127.0.0.1 or ::1 for `host`. Never fails.
  virtual asio::awaitable<bool> resolvesToLoopback(std::string host) = 0;
  // Whether a GET of `url`, trusting what the system trusts, answers 200 with a body holding
  // "\"check\"". Never fails.
  virtual asio::awaitable<bool> checkHTTPS(std::string url) = 0;
};

}  // namespace pierwick
