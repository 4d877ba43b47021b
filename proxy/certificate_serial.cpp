#include "proxy/certificate_serial.h"

#include <array>

#include <openssl/rand.h>

#include "proxy/openssl_handles.h"

namespace pierwick {

void setRandomSerial(ASN1_INTEGER& serial) {
  std::array<unsigned char, 20> bytes{};
  do {
    requireOpenSSL(RAND_bytes(bytes.data(), bytes.size()) == 1, "random serial");
    bytes[0] &= 0x7f;
  } while (bytes == std::array<unsigned char, 20>{});  // a serial must not be zero
  const BignumHandle number(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  requireOpenSSL(number != nullptr && BN_to_ASN1_INTEGER(number.get(), &serial) != nullptr,
                 "serial number");
}

}  // namespace pierwick
