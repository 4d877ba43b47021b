#include "domains-helper/constrained_ca.h"

#include <array>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace pierwick::DomainsHelper {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ConstraintsFree {
  void operator()(NAME_CONSTRAINTS* constraints) const { NAME_CONSTRAINTS_free(constraints); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

std::string hexSHA256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    constexpr char digits[] = "0123456789abcdef";
    hex.push_back(digits[digest[index] >> 4]);
    hex.push_back(digits[digest[index] & 0x0f]);
  }
  return hex;
}

std::expected<std::pair<Certificate, std::string>, std::string> parse(std::string_view pem) {
  BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* label = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const bool read = input != nullptr && PEM_read_bio(input, &label, &header, &data, &length) == 1;
  BIO_free(input);
  if (!read) {
    return std::unexpected("the certificate isn't PEM text");
  }
  const bool isCertificate = std::strcmp(label, "CERTIFICATE") == 0;
  const unsigned char* cursor = data;
  Certificate certificate(isCertificate ? d2i_X509(nullptr, &cursor, length) : nullptr);
  const bool whole = cursor == data + length;
  std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(label);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (certificate == nullptr || !whole) {
    return std::unexpected("the certificate couldn't be read");
  }
  return std::pair{std::move(certificate), std::move(der)};
}

bool isAnyAddress(const GENERAL_SUBTREE* subtree) {
  if (subtree->base->type != GEN_IPADD) {
    return false;
  }
  const ASN1_OCTET_STRING* address = subtree->base->d.iPAddress;
  const int length = ASN1_STRING_length(address);
  if (length != 8 && length != 32) {
    return false;
  }
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  for (int index = length / 2; index < length; ++index) {
    if (bytes[index] != 0) {
      return false;  // a mask that leaves some addresses outside
    }
  }
  return true;
}

// Permitted: exactly one dNSName, "test". Excluded: every IPv4 and every IPv6 address.
bool isLimitedToTest(X509& certificate) {
  int critical = 0;
  const std::unique_ptr<NAME_CONSTRAINTS, ConstraintsFree> constraints(
      static_cast<NAME_CONSTRAINTS*>(
          X509_get_ext_d2i(&certificate, NID_name_constraints, &critical, nullptr)));
  if (constraints == nullptr || critical != 1 || constraints->permittedSubtrees == nullptr ||
      sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees) != 1) {
    return false;
  }
  const GENERAL_SUBTREE* permitted = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, 0);
  if (permitted->base->type != GEN_DNS) {
    return false;
  }
  const ASN1_IA5STRING* domain = permitted->base->d.dNSName;
  const std::string_view domainText(reinterpret_cast<const char*>(ASN1_STRING_get0_data(domain)),
                                    static_cast<std::size_t>(ASN1_STRING_length(domain)));
  if (domainText != "test" || constraints->excludedSubtrees == nullptr) {
    return false;
  }
  bool excludesIPv4 = false;
  bool excludesIPv6 = false;
  for (int index = 0; index < sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees); ++index) {
    const GENERAL_SUBTREE* excluded =
        sk_GENERAL_SUBTREE_value(constraints->excludedSubtrees, index);
    if (isAnyAddress(excluded)) {
      const bool isIPv4 = ASN1_STRING_length(excluded->base->d.iPAddress) == 8;
      excludesIPv4 = excludesIPv4 || isIPv4;
      excludesIPv6 = excludesIPv6 || !isIPv4;
    }
  }
  return excludesIPv4 && excludesIPv6;
}

ConstrainedCA describe(X509& certificate, std::string der) {
  BIO* output = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(output, &certificate);
  char* text = nullptr;
  const long length = BIO_get_mem_data(output, &text);
  std::string pem(text, static_cast<std::size_t>(length));
  BIO_free(output);
  std::string fingerprint = hexSHA256(der);
  return ConstrainedCA{std::move(der), std::move(pem), std::move(fingerprint)};
}

}  // namespace

std::expected<ConstrainedCA, std::string> readCertificate(std::string_view pem) {
  auto parsed = parse(pem);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  return describe(*parsed->first, std::move(parsed->second));
}

std::expected<ConstrainedCA, std::string> readConstrainedCA(std::string_view pem) {
  auto parsed = parse(pem);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  X509& certificate = *parsed->first;
  if (X509_check_ca(&certificate) != 1 || !isLimitedToTest(certificate)) {
    return std::unexpected("only a certificate authority limited to .test names can be trusted");
  }
  return describe(certificate, std::move(parsed->second));
}

}  // namespace pierwick::DomainsHelper
