#include "proxy/local_ca.h"

#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/testing/program_run.h"
#include "core/testing/temp_dir.h"
#include "proxy/certificate_serial.h"
#include "proxy/openssl_handles.h"

namespace pierwick {
namespace {

using std::chrono::seconds;
using testing::HasSubstr;

const LocalCA::Clock::time_point now = LocalCA::Clock::from_time_t(1'800'000'000);

const LocalCA& authority() {
  static const LocalCA ca = LocalCA::create("ann@desk, 1234abcd", "test", now);
  return ca;
}

std::string pemOf(const X509& certificate) {
  const BIOHandle output(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(output.get(), &certificate);
  char* text = nullptr;
  const long length = BIO_get_mem_data(output.get(), &text);
  return {text, static_cast<std::size_t>(length)};
}

std::string nameText(const X509_NAME* name) {
  const BIOHandle output(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(output.get(), name, 0, XN_FLAG_RFC2253);
  char* text = nullptr;
  const long length = BIO_get_mem_data(output.get(), &text);
  return {text, static_cast<std::size_t>(length)};
}

std::vector<int> extensionOrder(const X509& certificate) {
  std::vector<int> order;
  for (int index = 0; index < X509_get_ext_count(&certificate); ++index) {
    X509_EXTENSION* extension = X509_get_ext(&certificate, index);
    order.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(extension)));
  }
  return order;
}

std::string extensionValue(const X509& certificate, int nid) {
  const int index = X509_get_ext_by_NID(&certificate, nid, -1);
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(&certificate, index));
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
          static_cast<std::size_t>(ASN1_STRING_length(data))};
}

bool isCritical(const X509& certificate, int nid) {
  return X509_EXTENSION_get_critical(
             X509_get_ext(&certificate, X509_get_ext_by_NID(&certificate, nid, -1))) == 1;
}

std::time_t secondsOf(const ASN1_TIME* time) {
  std::tm fields{};
  ASN1_TIME_to_tm(time, &fields);
  return timegm(&fields);
}

X509& leafOf(SSL_CTX& context) { return *SSL_CTX_get0_certificate(&context); }

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

test::ProgramRun openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return test::runProgram(argv, "/", {{"PATH", "/usr/bin:/bin"}});
}

TEST(LocalCA, AuthorityIsASelfSignedP256CertificateNamedForThisComputer) {
  const X509& certificate = authority().certificate();
  EXPECT_EQ(nameText(X509_get_subject_name(&certificate)),
            "O=Pierwick,CN=Pierwick Local CA (ann@desk\\, 1234abcd)");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(&certificate), X509_get_issuer_name(&certificate)),
            0);
  EXPECT_EQ(X509_verify(const_cast<X509*>(&certificate), X509_get0_pubkey(&certificate)), 1);
  EXPECT_EQ(X509_get_version(&certificate), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(&certificate), NID_ecdsa_with_SHA256);
  EXPECT_EQ(secondsOf(X509_get0_notBefore(&certificate)), 1'800'000'000 - 300);
  EXPECT_EQ(secondsOf(X509_get0_notAfter(&certificate)), 1'800'000'000 + 315'360'000);
  EXPECT_EQ(authority().expires(), now + LocalCA::caValidity);
  EXPECT_EQ(authority().keyData().size(), 32u);
}

TEST(LocalCA, AuthorityCarriesItsFourExtensionsInOrderWithTheirExactValues) {
  const X509& certificate = authority().certificate();
  EXPECT_EQ(extensionOrder(certificate),
            (std::vector<int>{NID_basic_constraints, NID_key_usage, NID_name_constraints,
                              NID_subject_key_identifier}));
  // SEQUENCE { BOOLEAN TRUE, INTEGER 0 }; BIT STRING 0x06 with one unused bit.
  EXPECT_EQ(extensionValue(certificate, NID_basic_constraints),
            std::string("\x30\x06\x01\x01\xff\x02\x01\x00", 8));
  EXPECT_EQ(extensionValue(certificate, NID_key_usage), std::string("\x03\x02\x01\x06", 4));
  EXPECT_TRUE(isCritical(certificate, NID_basic_constraints));
  EXPECT_TRUE(isCritical(certificate, NID_key_usage));
  EXPECT_TRUE(isCritical(certificate, NID_name_constraints));
  EXPECT_FALSE(isCritical(certificate, NID_subject_key_identifier));
  // permitted [0] { dNSName "test" }; excluded [1] { 0.0.0.0/0.0.0.0, ::/:: }
  const std::string nameConstraints =
      std::string("\x30\x3c\xa0\x08\x30\x06\x82\x04test\xa1\x30\x30\x0a\x87\x08", 18) +
      std::string(8, '\0') + std::string("\x30\x22\x87\x20", 4) + std::string(32, '\0');
  EXPECT_EQ(extensionValue(certificate, NID_name_constraints), nameConstraints);
  EXPECT_EQ(ASN1_STRING_length(X509_get0_subject_key_id(const_cast<X509*>(&certificate))), 20);
}

TEST(LocalCA, OpenSSLShowsTheExtensionsInTheirOrder) {
  test::TempDir dir;
  writeFile(dir.path() / "ca.pem", authority().pem());
  const test::ProgramRun shown =
      openssl({"x509", "-noout", "-text", "-in", (dir.path() / "ca.pem").string()});
  ASSERT_TRUE(shown.succeeded()) << shown.output;
  const auto at = [&](std::string_view text) { return shown.output.find(text); };
  EXPECT_LT(at("X509v3 Basic Constraints: critical"), at("X509v3 Key Usage: critical"));
  EXPECT_LT(at("X509v3 Key Usage: critical"), at("X509v3 Name Constraints: critical"));
  EXPECT_LT(at("X509v3 Name Constraints: critical"), at("X509v3 Subject Key Identifier"));
  EXPECT_THAT(shown.output, HasSubstr("CA:TRUE, pathlen:0"));
  EXPECT_THAT(shown.output, HasSubstr("Certificate Sign, CRL Sign"));
  EXPECT_THAT(shown.output, HasSubstr("DNS:test"));
}

TEST(LocalCA, LeafHasTheNamesServerAuthAndTheAuthoritysKeyIdentifier) {
  const auto context = authority().issueLeaf({"a.test", "*.a.test"}, now);
  const X509& leaf = leafOf(*context);
  EXPECT_EQ(nameText(X509_get_subject_name(&leaf)), "CN=a.test");
  EXPECT_EQ(
      X509_NAME_cmp(X509_get_issuer_name(&leaf), X509_get_subject_name(&authority().certificate())),
      0);
  EXPECT_EQ(extensionOrder(leaf),
            (std::vector<int>{NID_basic_constraints, NID_key_usage, NID_ext_key_usage,
                              NID_subject_alt_name, NID_authority_key_identifier}));
  EXPECT_EQ(extensionValue(leaf, NID_basic_constraints), std::string("\x30\x00", 2));
  EXPECT_EQ(extensionValue(leaf, NID_key_usage), std::string("\x03\x02\x07\x80", 4));
  EXPECT_EQ(extensionValue(leaf, NID_ext_key_usage),
            std::string("\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01", 12));
  EXPECT_EQ(extensionValue(leaf, NID_subject_alt_name), std::string("\x30\x12\x82\x06"
                                                                    "a.test\x82\x08*.a.test",
                                                                    20));
  EXPECT_TRUE(isCritical(leaf, NID_basic_constraints));
  EXPECT_TRUE(isCritical(leaf, NID_key_usage));
  EXPECT_FALSE(isCritical(leaf, NID_subject_alt_name));
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(
                X509_get0_authority_key_id(const_cast<X509*>(&leaf)),
                X509_get0_subject_key_id(const_cast<X509*>(&authority().certificate()))),
            0);
  EXPECT_EQ(secondsOf(X509_get0_notBefore(&leaf)), 1'800'000'000 - 300);
  EXPECT_EQ(secondsOf(X509_get0_notAfter(&leaf)), 1'800'000'000 + 31'536'000);

  const auto unnamed = authority().issueLeaf({}, now);
  EXPECT_EQ(nameText(X509_get_subject_name(&leafOf(*unnamed))), "CN=pierwick");
}

// The name constraint is what makes trusting the authority safe: openssl must refuse a leaf
// outside "test" even though the authority signed it. The dates are today's, for openssl's clock.
TEST(LocalCA, OpenSSLVerifiesLeavesUnderTestAndRefusesOthers) {
  const auto today = LocalCA::Clock::now();
  const LocalCA ca = LocalCA::create("ann@desk, 1234abcd", "test", today);
  test::TempDir dir;
  writeFile(dir.path() / "ca.pem", ca.pem());
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"a.test", "*.a.test"}, true},
      {{"pierwick--check.test"}, true},
      {{"example.com"}, false},
  };
  for (const auto& [names, accepted] : cases) {
    SCOPED_TRACE(names.front());
    writeFile(dir.path() / "leaf.pem", pemOf(leafOf(*ca.issueLeaf(names, today))));
    const test::ProgramRun verified =
        openssl({"verify", "-CAfile", (dir.path() / "ca.pem").string(),
                 (dir.path() / "leaf.pem").string()});
    EXPECT_EQ(verified.succeeded(), accepted) << verified.output;
    if (!accepted) {
      EXPECT_THAT(verified.output, HasSubstr("permitted subtree violation"));
    }
  }
}

// A handshake in memory between the leaf's context and a client that trusts only the authority.
struct Handshake {
  bool completed = false;
  std::string protocol;
  int chainLength = 0;
};

Handshake shakeHands(const LocalCA& ca, SSL_CTX& serverContext,
                     const std::vector<unsigned char>& offeredProtocols) {
  const SSLContextHandle clientContext(SSL_CTX_new(TLS_client_method()));
  X509_STORE_add_cert(SSL_CTX_get_cert_store(clientContext.get()),
                      const_cast<X509*>(&ca.certificate()));
  SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);
  const std::unique_ptr<SSL, OpenSSLFree<SSL_free>> client(SSL_new(clientContext.get()));
  const std::unique_ptr<SSL, OpenSSLFree<SSL_free>> server(SSL_new(&serverContext));
  SSL_set_tlsext_host_name(client.get(), "a.test");
  SSL_set1_host(client.get(), "a.test");
  if (!offeredProtocols.empty()) {
    SSL_set_alpn_protos(client.get(), offeredProtocols.data(), offeredProtocols.size());
  }
  BIO* clientSide = nullptr;
  BIO* serverSide = nullptr;
  BIO_new_bio_pair(&clientSide, 0, &serverSide, 0);
  SSL_set_bio(client.get(), clientSide, clientSide);
  SSL_set_bio(server.get(), serverSide, serverSide);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  Handshake result;
  for (int round = 0; round < 10 && !result.completed; ++round) {
    const int clientDone = SSL_do_handshake(client.get());
    const int serverDone = SSL_do_handshake(server.get());
    result.completed = clientDone == 1 && serverDone == 1;
  }
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(client.get(), &protocol, &length);
  result.protocol.assign(reinterpret_cast<const char*>(protocol), length);
  result.chainLength = sk_X509_num(SSL_get_peer_cert_chain(client.get()));
  return result;
}

TEST(LocalCA, ServerContextPresentsLeafThenAuthorityAndSpeaksOnlyHTTP11) {
  const auto today = LocalCA::Clock::now();
  const LocalCA ca = LocalCA::create("ann@desk", "test", today);
  const auto context = ca.issueLeaf({"a.test", "*.a.test"}, today);
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get0_chain_certs(context.get(), &chain);
  ASSERT_EQ(sk_X509_num(chain), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), &ca.certificate()), 0);

  const std::vector<unsigned char> h2AndHTTP11 = {2,   'h', '2', 8,   'h', 't',
                                                  't', 'p', '/', '1', '.', '1'};
  const std::vector<unsigned char> h2Only = {2, 'h', '2'};
  const std::vector<std::pair<std::vector<unsigned char>, std::string>> cases = {
      {h2AndHTTP11, "http/1.1"}, {h2Only, ""}, {{}, ""}};
  for (const auto& [offered, selected] : cases) {
    SCOPED_TRACE(offered.size());
    const Handshake handshake = shakeHands(ca, *context, offered);
    EXPECT_TRUE(handshake.completed);
    EXPECT_EQ(handshake.protocol, selected);
    EXPECT_EQ(handshake.chainLength, 2);
  }
}

TEST(LocalCA, RestoreGivesTheSameAuthorityOnlyFromItsOwnPEMAndKey) {
  const LocalCA other = LocalCA::create("other", "test", now);
  const std::string pem = authority().pem();
  const std::string key = authority().keyData();
  const std::optional<LocalCA> restored = LocalCA::restore(pem, key);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->fingerprint(), authority().fingerprint());
  EXPECT_EQ(restored->keyData(), key);

  std::string relabelled = pem;
  relabelled.replace(relabelled.find("CERTIFICATE"), 11, "X509 CRL");
  relabelled.replace(relabelled.rfind("CERTIFICATE"), 11, "X509 CRL");
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> refused = {
      {"the key of another authority", {pem, other.keyData()}},
      {"31 key bytes", {pem, key.substr(0, 31)}},
      {"a zero scalar", {pem, std::string(32, '\0')}},
      {"another label", {relabelled, key}},
      {"no PEM at all", {"hello", key}},
      {"a broken body", {pem.substr(0, 100) + "\n-----END CERTIFICATE-----", key}},
  };
  for (const auto& [what, pair] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(LocalCA::restore(pair.first, pair.second));
  }
}

TEST(LocalCA, PEMHasSixtyFourCharacterLinesAndNoFinalLineFeed) {
  const std::string pem = authority().pem();
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END CERTIFICATE-----"));
  std::vector<std::size_t> lengths;
  std::size_t start = pem.find('\n') + 1;
  for (std::size_t end = pem.find('\n', start); end != std::string::npos;
       start = end + 1, end = pem.find('\n', start)) {
    lengths.push_back(end - start);
  }
  ASSERT_GE(lengths.size(), 2u);
  for (std::size_t index = 0; index + 1 < lengths.size(); ++index) {
    EXPECT_EQ(lengths[index], 64u);
  }
  EXPECT_LE(lengths.back(), 64u);
}

TEST(LocalCA, FingerprintIsTheHexSHA256OfTheDERAndDiffersForEveryAuthority) {
  const std::string fingerprint = authority().fingerprint();
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(LocalCA::create("ann@desk, 1234abcd", "test", now).fingerprint(), fingerprint);
  const test::TempDir dir;
  writeFile(dir.path() / "ca.der", authority().der());
  const test::ProgramRun digest =
      openssl({"dgst", "-sha256", "-r", (dir.path() / "ca.der").string()});
  EXPECT_TRUE(digest.output.starts_with(fingerprint)) << digest.output;
}

// A 20-byte serial with its top bit set would encode as 21 octets, one over the limit.
TEST(CertificateSerial, ThousandSerialsArePositiveDistinctAndAtMostTwentyOctets) {
  std::set<std::string> seen;
  for (int round = 0; round < 1000; ++round) {
    const std::unique_ptr<ASN1_INTEGER, OpenSSLFree<ASN1_INTEGER_free>> serial(ASN1_INTEGER_new());
    setRandomSerial(*serial);
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial.get(), &der);
    ASSERT_GT(length, 2);
    const int contentOctets = der[1];
    EXPECT_LE(contentOctets, 20);
    EXPECT_EQ(der[2] & 0x80, 0) << "negative";
    seen.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace pierwick
