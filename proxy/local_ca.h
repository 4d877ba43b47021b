// LocalCA: the certificate authority of the local domains. Its P-256 certificate is limited to
// one DNS domain ("test") by a critical name constraint that also excludes every IP address, so
// trusting it lets it vouch for nothing else. It issues a leaf certificate per host on demand,
// handed over as a ready TLS server context.
//
// An immutable value, safe to share between threads. The certificate's PEM lives in "ca.pem";
// the 32-byte private scalar lives in the keyring (see ca_key_store.h), never in a file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace pierwick {

class LocalCA {
public:
  using Clock = std::chrono::system_clock;

  static constexpr std::chrono::seconds caValidity{315'360'000};   // 3,650 days
  static constexpr std::chrono::seconds leafValidity{31'536'000};  // 365 days
  // Every certificate starts this long before `now`, so that a clock a little behind still
  // accepts it.
  static constexpr std::chrono::seconds backdating{300};

  // A new key and its self-signed certificate "Pierwick Local CA (<name>)", organisation
  // "Pierwick", permitted to name only `permittedDomain` and the names below it. Throws
  // OpenSSLError.
  static LocalCA create(std::string_view name, std::string_view permittedDomain,
                        Clock::time_point now);
  // The authority that `pem` (one "CERTIFICATE" block) and `key` (the raw 32-byte scalar) form
  // together, or nothing when either is unreadable or they do not belong together.
  static std::optional<LocalCA> restore(std::string_view pem, std::string_view key);

  // The raw private scalar, 32 bytes: what the key store keeps.
  std::string keyData() const;
  // The certificate as PEM, base64 lines of 64 characters, with no line feed after the end line.
  std::string pem() const;
  std::string der() const;
  // SHA-256 of the DER, 64 lower-case hex digits.
  std::string fingerprint() const;
  Clock::time_point expires() const;

  // A TLS server context holding a new leaf key and its certificate for `names` (subject
  // alternative names in this order; the common name is the first, or "pierwick"), with the
  // chain leaf then authority, and ALPN that selects "http/1.1" or nothing. Throws OpenSSLError.
  std::shared_ptr<SSL_CTX> issueLeaf(const std::vector<std::string>& names,
                                     Clock::time_point now) const;

  const X509& certificate() const { return *certificate_; }

private:
  LocalCA(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key);

  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace pierwick
