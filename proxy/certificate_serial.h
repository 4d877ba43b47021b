// Serial numbers of the local CA's certificates: random, positive, and at most 20 octets of DER
// content as RFC 5280 allows.
#pragma once

#include <openssl/asn1.h>

namespace pierwick {

// Sets `serial` to 20 random bytes with leading zero bytes dropped. The top bit is cleared: a
// positive INTEGER with it set would need a 21st, leading zero octet. Throws OpenSSLError.
void setRandomSerial(ASN1_INTEGER& serial);

}  // namespace pierwick
