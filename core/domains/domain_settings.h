// DomainSettings: the "domains" object of "settings.json": whether local domains are on, and the
// local ports of the domains server. Every key is read on its own and falls back to its default,
// and the suffix is always "test".
#pragma once

#include <string>

#include "core/base/json_fwd.h"

namespace pierwick {

struct DomainSettings {
  static constexpr int defaultHTTPSPort = 7443;
  static constexpr int defaultDNSPort = 15353;

  bool enabled = false;
  std::string suffix = "test";
  int httpsPort = defaultHTTPSPort;  // 1024-65535
  int dnsPort = defaultDNSPort;      // 1024-65535
  bool operator==(const DomainSettings&) const = default;
};

void to_json(json& value, const DomainSettings& settings);
// Only a value that is not an object fails (DecodeError); no bad key fails the object.
void from_json(const json& value, DomainSettings& settings);

}  // namespace pierwick
