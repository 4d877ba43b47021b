#include "proxy/certificate_facts.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "core/base/sha256.h"
#include "proxy/openssl_handles.h"

namespace pierwick {

std::optional<CertificateFacts> readCertificateFacts(std::string_view pem) {
  const BIOHandle input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  const X509Handle certificate(
      input == nullptr ? nullptr : PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (certificate == nullptr) {
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) {
    return std::nullopt;
  }
  CertificateFacts facts;
  facts.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  facts.sha256 = sha256Hex(facts.der);
  const X509_NAME* subject = X509_get_subject_name(certificate.get());
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index >= 0) {
    unsigned char* text = nullptr;
    const int textLength =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (textLength >= 0) {
      facts.commonName.assign(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(textLength));
      OPENSSL_free(text);
    }
  }
  return facts;
}

}  // namespace pierwick
