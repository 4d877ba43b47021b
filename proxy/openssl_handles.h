// Owning handles of the OpenSSL objects the local CA works with, and OpenSSLError, the error that
// carries the library's own words when one of its calls fails.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace pierwick {

template <auto free>
struct OpenSSLFree {
  template <class T>
  void operator()(T* object) const {
    free(object);
  }
};

using BIOHandle = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;
using BignumHandle = std::unique_ptr<BIGNUM, OpenSSLFree<BN_free>>;
using KeyHandle = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using X509Handle = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using SSLContextHandle = std::unique_ptr<SSL_CTX, OpenSSLFree<SSL_CTX_free>>;

class OpenSSLError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws OpenSSLError "<what failed>: <the library's text of its newest queued error>", emptying
// the calling thread's error queue.
[[noreturn]] void throwOpenSSLError(std::string_view whatFailed);

// Throws OpenSSLError naming `whatFailed` unless `succeeded`.
inline void requireOpenSSL(bool succeeded, std::string_view whatFailed) {
  if (!succeeded) {
    throwOpenSSLError(whatFailed);
  }
}

}  // namespace pierwick
