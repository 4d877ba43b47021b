#include "proxy/local_ca.h"

#include <array>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/base/sha256.h"
#include "proxy/certificate_serial.h"
#include "proxy/openssl_handles.h"

namespace pierwick {
namespace {

using GroupHandle = std::unique_ptr<EC_GROUP, OpenSSLFree<EC_GROUP_free>>;
using PointHandle = std::unique_ptr<EC_POINT, OpenSSLFree<EC_POINT_free>>;
using ParamBuilderHandle = std::unique_ptr<OSSL_PARAM_BLD, OpenSSLFree<OSSL_PARAM_BLD_free>>;
using ParamsHandle = std::unique_ptr<OSSL_PARAM, OpenSSLFree<OSSL_PARAM_free>>;
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, OpenSSLFree<EVP_PKEY_CTX_free>>;
using SecretBignumHandle = std::unique_ptr<BIGNUM, OpenSSLFree<BN_clear_free>>;

constexpr std::size_t keyBytes = 32;

std::shared_ptr<X509> shared(X509Handle certificate) { return {certificate.release(), X509_free}; }

std::shared_ptr<EVP_PKEY> shared(KeyHandle key) { return {key.release(), EVP_PKEY_free}; }

// Made through the EC_KEY interface, which OpenSSL 3 keeps though deprecated: putting a key made
// by a provider into a certificate goes through the encoder framework, about 200 µs, several
// times the rest of a leaf; this key takes the direct path.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
KeyHandle newP256Key() {
  // Looking the curve up builds its tables anew, half the cost of a key; a key copies the group.
  static const std::unique_ptr<EC_GROUP, OpenSSLFree<EC_GROUP_free>> curve(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  EC_KEY* pair = EC_KEY_new();
  KeyHandle key(EVP_PKEY_new());
  if (curve == nullptr || pair == nullptr || key == nullptr ||
      EC_KEY_set_group(pair, curve.get()) != 1 || EC_KEY_generate_key(pair) != 1 ||
      EVP_PKEY_assign_EC_KEY(key.get(), pair) != 1) {
    EC_KEY_free(pair);
    throwOpenSSLError("P-256 key");
  }
  return key;
}
#pragma GCC diagnostic pop

// Whole seconds, halves rounded away from zero.
std::time_t wholeSeconds(LocalCA::Clock::time_point time) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return milliseconds >= 0 ? (milliseconds + 500) / 1000 : -((-milliseconds + 500) / 1000);
}

void addNameEntry(X509_NAME& name, int nid, std::string_view value) {
  requireOpenSSL(X509_NAME_add_entry_by_NID(&name, nid, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), -1, 0) == 1,
                 "certificate name");
}

template <class Value, auto free>
void addExtension(X509& certificate, int nid, Value* value, bool critical) {
  const std::unique_ptr<Value, OpenSSLFree<free>> owned(value);
  requireOpenSSL(
      X509_add1_ext_i2d(&certificate, nid, value, critical ? 1 : 0, X509V3_ADD_APPEND) == 1,
      "certificate extension");
}

// The parts both kinds of certificate share: version, serial, validity, names and public key.
X509Handle newCertificate(const X509_NAME& issuer, const X509_NAME& subject, EVP_PKEY& publicKey,
                          LocalCA::Clock::time_point now, std::chrono::seconds lifetime) {
  X509Handle certificate(X509_new());
  requireOpenSSL(certificate != nullptr, "certificate");
  requireOpenSSL(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "certificate version");
  setRandomSerial(*X509_get_serialNumber(certificate.get()));
  const std::time_t start = wholeSeconds(now - LocalCA::backdating);
  const std::time_t end = wholeSeconds(now + lifetime);
  requireOpenSSL(ASN1_TIME_set(X509_getm_notBefore(certificate.get()), start) != nullptr &&
                     ASN1_TIME_set(X509_getm_notAfter(certificate.get()), end) != nullptr,
                 "certificate validity");
  requireOpenSSL(X509_set_issuer_name(certificate.get(), &issuer) == 1 &&
                     X509_set_subject_name(certificate.get(), &subject) == 1,
                 "certificate names");
  requireOpenSSL(X509_set_pubkey(certificate.get(), &publicKey) == 1, "certificate public key");
  return certificate;
}

GENERAL_NAME* dnsName(std::string_view name) {
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  GENERAL_NAME* general = GENERAL_NAME_new();
  if (text == nullptr || general == nullptr ||
      ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
    ASN1_IA5STRING_free(text);
    GENERAL_NAME_free(general);
    throwOpenSSLError("DNS name");
  }
  GENERAL_NAME_set0_value(general, GEN_DNS, text);
  return general;
}

// An address with an all-zero mask: `bytes` is 8 for IPv4 and 32 for IPv6, so that the subtree
// holds every address of the family.
GENERAL_NAME* everyAddress(std::size_t bytes) {
  const std::array<unsigned char, 32> zeros{};
  ASN1_OCTET_STRING* address = ASN1_OCTET_STRING_new();
  GENERAL_NAME* general = GENERAL_NAME_new();
  if (address == nullptr || general == nullptr ||
      ASN1_OCTET_STRING_set(address, zeros.data(), static_cast<int>(bytes)) != 1) {
    ASN1_OCTET_STRING_free(address);
    GENERAL_NAME_free(general);
    throwOpenSSLError("IP address");
  }
  GENERAL_NAME_set0_value(general, GEN_IPADD, address);
  return general;
}

void pushSubtree(STACK_OF(GENERAL_SUBTREE) & subtrees, GENERAL_NAME* name) {
  GENERAL_SUBTREE* subtree = GENERAL_SUBTREE_new();
  if (subtree == nullptr) {
    GENERAL_NAME_free(name);
    throwOpenSSLError("name constraint");
  }
  GENERAL_NAME_free(subtree->base);
  subtree->base = name;
  if (sk_GENERAL_SUBTREE_push(&subtrees, subtree) == 0) {
    GENERAL_SUBTREE_free(subtree);
    throwOpenSSLError("name constraint");
  }
}

NAME_CONSTRAINTS* onlyDomain(std::string_view domain) {
  NAME_CONSTRAINTS* constraints = NAME_CONSTRAINTS_new();
  requireOpenSSL(constraints != nullptr, "name constraints");
  constraints->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  constraints->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
  try {
    requireOpenSSL(
        constraints->permittedSubtrees != nullptr && constraints->excludedSubtrees != nullptr,
        "name constraints");
    pushSubtree(*constraints->permittedSubtrees, dnsName(domain));
    pushSubtree(*constraints->excludedSubtrees, everyAddress(8));
    pushSubtree(*constraints->excludedSubtrees, everyAddress(32));
  } catch (...) {
    NAME_CONSTRAINTS_free(constraints);
    throw;
  }
  return constraints;
}

ASN1_BIT_STRING* keyUsage(std::initializer_list<int> bits) {
  ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
  requireOpenSSL(usage != nullptr, "key usage");
  for (const int bit : bits) {
    if (ASN1_BIT_STRING_set_bit(usage, bit, 1) != 1) {
      ASN1_BIT_STRING_free(usage);
      throwOpenSSLError("key usage");
    }
  }
  return usage;
}

BASIC_CONSTRAINTS* basicConstraints(bool authority) {
  BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
  requireOpenSSL(constraints != nullptr, "basic constraints");
  if (authority) {
    constraints->ca = 0xff;
    constraints->pathlen = ASN1_INTEGER_new();
    if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, 0) != 1) {
      BASIC_CONSTRAINTS_free(constraints);
      throwOpenSSLError("basic constraints");
    }
  }
  return constraints;
}

ASN1_OCTET_STRING* subjectKeyIdentifier(const X509& certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  requireOpenSSL(X509_pubkey_digest(&certificate, EVP_sha1(), digest.data(), &length) == 1,
                 "subject key identifier");
  ASN1_OCTET_STRING* identifier = ASN1_OCTET_STRING_new();
  if (identifier == nullptr ||
      ASN1_OCTET_STRING_set(identifier, digest.data(), static_cast<int>(length)) != 1) {
    ASN1_OCTET_STRING_free(identifier);
    throwOpenSSLError("subject key identifier");
  }
  return identifier;
}

EXTENDED_KEY_USAGE* serverAuthOnly() {
  EXTENDED_KEY_USAGE* usage = sk_ASN1_OBJECT_new_null();
  requireOpenSSL(usage != nullptr, "extended key usage");
  if (sk_ASN1_OBJECT_push(usage, OBJ_nid2obj(NID_server_auth)) == 0) {
    sk_ASN1_OBJECT_free(usage);
    throwOpenSSLError("extended key usage");
  }
  return usage;
}

void freeKeyUsages(EXTENDED_KEY_USAGE* usage) { sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free); }

GENERAL_NAMES* alternativeNames(const std::vector<std::string>& names) {
  GENERAL_NAMES* general = GENERAL_NAMES_new();
  requireOpenSSL(general != nullptr, "alternative names");
  try {
    for (const std::string& name : names) {
      GENERAL_NAME* entry = dnsName(name);
      if (sk_GENERAL_NAME_push(general, entry) == 0) {
        GENERAL_NAME_free(entry);
        throwOpenSSLError("alternative names");
      }
    }
  } catch (...) {
    GENERAL_NAMES_free(general);
    throw;
  }
  return general;
}

// The authority key identifier of a leaf: the authority's subject key identifier, or nothing
// when it has none. Throws when the authority carries one that does not decode.
AUTHORITY_KEYID* authorityKeyIdentifier(const X509& authority) {
  if (X509_get_ext_by_NID(&authority, NID_subject_key_identifier, -1) < 0) {
    return nullptr;
  }
  const ASN1_OCTET_STRING* identifier = X509_get0_subject_key_id(const_cast<X509*>(&authority));
  requireOpenSSL(identifier != nullptr, "authority subject key identifier");
  AUTHORITY_KEYID* keyIdentifier = AUTHORITY_KEYID_new();
  requireOpenSSL(keyIdentifier != nullptr, "authority key identifier");
  keyIdentifier->keyid = ASN1_OCTET_STRING_dup(identifier);
  if (keyIdentifier->keyid == nullptr) {
    AUTHORITY_KEYID_free(keyIdentifier);
    throwOpenSSLError("authority key identifier");
  }
  return keyIdentifier;
}

void sign(X509& certificate, EVP_PKEY& key) {
  requireOpenSSL(X509_sign(&certificate, &key, EVP_sha256()) > 0, "certificate signature");
}

int selectHTTP11(SSL* /*connection*/, const unsigned char** selected, unsigned char* selectedLength,
                 const unsigned char* offered, unsigned int offeredLength, void* /*argument*/) {
  static constexpr unsigned char supported[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* choice = nullptr;
  if (SSL_select_next_proto(&choice, selectedLength, supported, sizeof supported, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *selected = choice;
  return SSL_TLSEXT_ERR_OK;
}

std::optional<X509Handle> certificateFromPEM(std::string_view pem) {
  const BIOHandle input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* label = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (input == nullptr || PEM_read_bio(input.get(), &label, &header, &data, &length) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const bool isCertificate = std::strcmp(label, "CERTIFICATE") == 0;
  const unsigned char* cursor = data;
  X509Handle certificate(isCertificate ? d2i_X509(nullptr, &cursor, length) : nullptr);
  const bool wholeBlock = cursor == data + length;
  OPENSSL_free(label);
  OPENSSL_free(header);
  OPENSSL_free(data);
  ERR_clear_error();
  if (certificate == nullptr || !wholeBlock) {
    return std::nullopt;
  }
  return certificate;
}

// The P-256 key whose private scalar is `raw`, with its public point computed from it; nothing
// for bytes that are no valid scalar.
KeyHandle keyFromScalar(std::string_view raw) {
  if (raw.size() != keyBytes) {
    return nullptr;
  }
  const GroupHandle group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const SecretBignumHandle scalar(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), keyBytes, nullptr));
  if (group == nullptr || scalar == nullptr || BN_is_zero(scalar.get()) ||
      BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return nullptr;
  }
  const PointHandle point(EC_POINT_new(group.get()));
  std::array<unsigned char, 65> publicPoint{};
  if (point == nullptr ||
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         publicPoint.data(), publicPoint.size(), nullptr) != publicPoint.size()) {
    return nullptr;
  }
  const ParamBuilderHandle builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(),
                                       publicPoint.size()) != 1) {
    return nullptr;
  }
  const ParamsHandle params(OSSL_PARAM_BLD_to_param(builder.get()));
  const KeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return KeyHandle(key);
}

}  // namespace

LocalCA::LocalCA(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
    : certificate_(std::move(certificate)), key_(std::move(key)) {}

LocalCA LocalCA::create(std::string_view name, std::string_view permittedDomain,
                        Clock::time_point now) {
  KeyHandle key = newP256Key();
  const std::unique_ptr<X509_NAME, OpenSSLFree<X509_NAME_free>> subject(X509_NAME_new());
  requireOpenSSL(subject != nullptr, "certificate name");
  addNameEntry(*subject, NID_commonName, "Pierwick Local CA (" + std::string(name) + ")");
  addNameEntry(*subject, NID_organizationName, "Pierwick");

  X509Handle certificate = newCertificate(*subject, *subject, *key, now, caValidity);
  // Key usage bits 5 and 6: keyCertSign and cRLSign.
  addExtension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(*certificate, NID_basic_constraints,
                                                          basicConstraints(true), true);
  addExtension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(*certificate, NID_key_usage, keyUsage({5, 6}),
                                                      true);
  addExtension<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>(*certificate, NID_name_constraints,
                                                        onlyDomain(permittedDomain), true);
  addExtension<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>(
      *certificate, NID_subject_key_identifier, subjectKeyIdentifier(*certificate), false);
  sign(*certificate, *key);
  return LocalCA(shared(std::move(certificate)), shared(std::move(key)));
}

std::optional<LocalCA> LocalCA::restore(std::string_view pem, std::string_view key) {
  std::optional<X509Handle> certificate = certificateFromPEM(pem);
  if (!certificate) {
    return std::nullopt;
  }
  KeyHandle privateKey = keyFromScalar(key);
  const EVP_PKEY* publicKey = X509_get0_pubkey(certificate->get());
  if (privateKey == nullptr || publicKey == nullptr ||
      EVP_PKEY_eq(publicKey, privateKey.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return LocalCA(shared(std::move(*certificate)), shared(std::move(privateKey)));
}

std::string LocalCA::keyData() const {
  BIGNUM* scalar = nullptr;
  requireOpenSSL(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1,
                 "private key");
  const SecretBignumHandle owned(scalar);
  std::string bytes(keyBytes, '\0');
  requireOpenSSL(BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(bytes.data()), keyBytes) ==
                     static_cast<int>(keyBytes),
                 "private key");
  return bytes;
}

std::string LocalCA::der() const {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate_.get(), &bytes);
  requireOpenSSL(length > 0, "certificate encoding");
  std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

std::string LocalCA::pem() const {
  const BIOHandle output(BIO_new(BIO_s_mem()));
  requireOpenSSL(output != nullptr && PEM_write_bio_X509(output.get(), certificate_.get()) == 1,
                 "certificate PEM");
  char* text = nullptr;
  const long length = BIO_get_mem_data(output.get(), &text);
  std::string pem(text, static_cast<std::size_t>(length));
  if (pem.ends_with('\n')) {
    pem.pop_back();
  }
  return pem;
}

std::string LocalCA::fingerprint() const { return sha256Hex(der()); }

LocalCA::Clock::time_point LocalCA::expires() const {
  std::tm fields{};
  requireOpenSSL(ASN1_TIME_to_tm(X509_get0_notAfter(certificate_.get()), &fields) == 1,
                 "certificate end date");
  return Clock::from_time_t(timegm(&fields));
}

std::shared_ptr<SSL_CTX> LocalCA::issueLeaf(const std::vector<std::string>& names,
                                            Clock::time_point now) const {
  const KeyHandle key = newP256Key();
  const std::unique_ptr<X509_NAME, OpenSSLFree<X509_NAME_free>> subject(X509_NAME_new());
  requireOpenSSL(subject != nullptr, "certificate name");
  addNameEntry(*subject, NID_commonName, names.empty() ? "pierwick" : names.front());

  const X509Handle leaf =
      newCertificate(*X509_get_subject_name(certificate_.get()), *subject, *key, now, leafValidity);
  // Key usage bit 0: digitalSignature.
  addExtension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(*leaf, NID_basic_constraints,
                                                          basicConstraints(false), true);
  addExtension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(*leaf, NID_key_usage, keyUsage({0}), true);
  addExtension<EXTENDED_KEY_USAGE, freeKeyUsages>(*leaf, NID_ext_key_usage, serverAuthOnly(),
                                                  false);
  addExtension<GENERAL_NAMES, GENERAL_NAMES_free>(*leaf, NID_subject_alt_name,
                                                  alternativeNames(names), false);
  if (AUTHORITY_KEYID* keyIdentifier = authorityKeyIdentifier(*certificate_)) {
    addExtension<AUTHORITY_KEYID, AUTHORITY_KEYID_free>(*leaf, NID_authority_key_identifier,
                                                        keyIdentifier, false);
  }
  sign(*leaf, *key_);

  SSLContextHandle context(SSL_CTX_new(TLS_server_method()));
  requireOpenSSL(context != nullptr, "TLS context");
  requireOpenSSL(SSL_CTX_use_certificate(context.get(), leaf.get()) == 1 &&
                     SSL_CTX_add1_chain_cert(context.get(), certificate_.get()) == 1 &&
                     SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1,
                 "TLS context");
  SSL_CTX_set_alpn_select_cb(context.get(), selectHTTP11, nullptr);
  return {context.release(), SSL_CTX_free};
}

}  // namespace pierwick
