#include "core/config/url_reference.h"

#include <algorithm>
#include <array>

#include "core/base/ascii_case.h"

namespace pierwick {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid %XX escape.
bool allowed(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool validIPLiteral(std::string_view inner) {
  if (inner.empty()) {
    return false;
  }
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    return isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c);
  });
}

}  // namespace

std::optional<URLReference> URLReference::parse(std::string_view text) {
  URLReference parts;
  std::string_view rest = text;

  // A scheme is letters first, then letters, digits, "+", "-" or ".", up to the first ":" that
  // comes before any "/", "?" or "#".
  const std::size_t colon = rest.find(':');
  const std::size_t delimiter = rest.find_first_of("/?#");
  if (colon != std::string_view::npos &&
      (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool validScheme = !scheme.empty() && isAlpha(scheme.front()) &&
                             std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
                             });
    if (!validScheme) {
      // A relative reference's first segment may not hold a ":".
      return std::nullopt;
    }
    parts.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!allowed(authority.substr(0, at), ":")) {
        return std::nullopt;
      }
      authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view portText;
    if (authority.starts_with("[")) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1))) {
        return std::nullopt;
      }
      host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') {
          return std::nullopt;
        }
        portText = after.substr(1);
      }
    } else {
      const std::size_t portColon = authority.rfind(':');
      host = authority.substr(0, portColon);
      if (portColon != std::string_view::npos) {
        portText = authority.substr(portColon + 1);
      }
      if (!allowed(host, "")) {
        return std::nullopt;
      }
    }
    if (!std::all_of(portText.begin(), portText.end(), isDigit)) {
      return std::nullopt;
    }
    if (!portText.empty()) {
      long long port = 0;
      for (const char c : portText) {
        port = port * 10 + (c - '0');
        if (port > 65535) {
          return std::nullopt;
        }
      }
      parts.port = static_cast<int>(port);
    }
    parts.host = std::string(host);
  }

  // Path, query and fragment: path characters plus "/", "?", ":", "@"; one "#" at most.
  const std::size_t hash = rest.find('#');
  if (!allowed(rest.substr(0, hash), "/?:@")) {
    return std::nullopt;
  }
  if (hash != std::string_view::npos && !allowed(rest.substr(hash + 1), "/?:@")) {
    return std::nullopt;
  }
  return parts;
}

bool isLocalHost(std::string_view host) {
  const std::string lower = asciiLowercased(host);
  constexpr std::array<std::string_view, 4> localHosts = {"localhost", "127.0.0.1", "::1", "[::1]"};
  return std::find(localHosts.begin(), localHosts.end(), lower) != localHosts.end();
}

}  // namespace pierwick
