// The one kind of certificate the helper lets into the system's trust store: a single CA
// certificate whose critical name constraint permits the DNS domain "test" alone and no IP
// address, so that trusting it vouches for nothing outside ".test".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pierwick::DomainsHelper {

struct ConstrainedCA {
  std::string der;
  std::string pem;          // written anew from the DER, so nothing around the block survives
  std::string fingerprint;  // SHA-256 of the DER, lower-case hex
};

// The certificate of `pem` (its first "CERTIFICATE" block), or why it is refused.
std::expected<ConstrainedCA, std::string> readConstrainedCA(std::string_view pem);

// Any one certificate of `pem`, for removal, which needs no constraint; or why it is unreadable.
std::expected<ConstrainedCA, std::string> readCertificate(std::string_view pem);

}  // namespace pierwick::DomainsHelper
