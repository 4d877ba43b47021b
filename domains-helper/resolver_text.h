// The managed resolver drop-in of the local domains: where it lives and its exact text. Shared by
// the root helper, which writes it, and the installer, which recognises it by its hash; engine-free
// so that the helper can include it.
#pragma once

#include <string>
#include <string_view>

namespace pierwick {

inline constexpr std::string_view resolverDropInPath =
    "/etc/systemd/resolved.conf.d/pierwick-test.conf";
inline constexpr std::string_view resolverHeaderPrefix = "# managed by Pierwick \u2014 install ";

// "# managed by Pierwick — install <id>\n[Resolve]\nDNS=127.0.0.1:<port>\nDomains=~test\n"
inline std::string resolverText(std::string_view installID, int dnsPort) {
  return std::string(resolverHeaderPrefix) + std::string(installID) +
         "\n[Resolve]\nDNS=127.0.0.1:" + std::to_string(dnsPort) + "\nDomains=~test\n";
}

}  // namespace pierwick
