// What the trust steps need to know of a certificate given as PEM: its DER, by which it is
// recognised in a trust store, and its common name, its nickname in the user's NSS database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pierwick {

struct CertificateFacts {
  std::string der;
  std::string sha256;  // of the DER, lower-case hex
  std::string commonName;
  bool operator==(const CertificateFacts&) const = default;
};

// The first certificate of `pem`, or nothing when there is none that reads.
std::optional<CertificateFacts> readCertificateFacts(std::string_view pem);

}  // namespace pierwick
