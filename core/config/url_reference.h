// URLReference: the parts of a URL reference (RFC 3986) that health checks and domains look
// at: scheme, host and port. Configuration texts are outside input, so a text with characters
// that RFC 3986 does not allow reads as nothing rather than as a guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pierwick {

struct URLReference {
  std::optional<std::string> scheme;  // as written, letter case kept
  std::optional<std::string> host;    // present when the reference has an authority; an IP
                                      // literal keeps its brackets ("[::1]")
  std::optional<int> port;            // absent when the authority names none (or an empty one)

  static std::optional<URLReference> parse(std::string_view text);
};

// "localhost", "127.0.0.1", "::1" or "[::1]" in any letter case: a host that is this machine.
bool isLocalHost(std::string_view host);

}  // namespace pierwick
