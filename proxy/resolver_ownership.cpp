#include "proxy/resolver_ownership.h"

#include <charconv>

#include "core/base/uuid.h"
#include "domains-helper/resolver_text.h"

namespace pierwick {

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

bool isOtherInstallResolver(std::string_view text, std::string_view installID) {
  const std::string_view header = firstLine(text);
  if (!header.starts_with(resolverHeaderPrefix)) {
    return false;
  }
  const std::string_view id = header.substr(header.rfind(' ') + 1);
  if (!Uuid::parse(id) || id == installID) {
    return false;
  }
  constexpr std::string_view portPrefix = "\n[Resolve]\nDNS=127.0.0.1:";
  const std::size_t portStart = header.size() + portPrefix.size();
  if (text.substr(header.size(), portPrefix.size()) != portPrefix) {
    return false;
  }
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [after, error] = std::from_chars(text.data() + portStart, end, port);
  if (error != std::errc() || after == text.data() + portStart) {
    return false;
  }
  return text == resolverText(id, port);
}

}  // namespace pierwick
