#include "proxy/openssl_handles.h"

#include <array>
#include <string>

#include <openssl/err.h>

namespace pierwick {

void throwOpenSSLError(std::string_view whatFailed) {
  const unsigned long code = ERR_peek_last_error();
  std::string reason = "unknown error";
  if (code != 0) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    reason = text.data();
  }
  ERR_clear_error();
  throw OpenSSLError(std::string(whatFailed) + ": " + reason);
}

}  // namespace pierwick
