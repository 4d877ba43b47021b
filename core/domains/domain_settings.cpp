#include "core/domains/domain_settings.h"

#include "core/base/json.h"

namespace pierwick {
namespace {

// Ports below 1024 would need privileges the program never asks for.
int unprivilegedPortOr(const json& object, std::string_view key, int fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return fallback;
  }
  // Read wide: a narrowing read would take 65536 + 7443 for 7443.
  const bool inRange =
      found->is_number_unsigned()
          ? found->get<std::uint64_t>() >= 1024 && found->get<std::uint64_t>() <= 65535
          : found->get<std::int64_t>() >= 1024 && found->get<std::int64_t>() <= 65535;
  return inRange ? found->get<int>() : fallback;
}

}  // namespace

void to_json(json& value, const DomainSettings& settings) {
  value = json{{"enabled", settings.enabled},
               {"suffix", settings.suffix},
               {"httpsPort", settings.httpsPort},
               {"dnsPort", settings.dnsPort}};
}

void from_json(const json& value, DomainSettings& settings) {
  if (!value.is_object()) {
    throw DecodeError("the domains settings are an object");
  }
  const auto enabled = value.find("enabled");
  settings.enabled = enabled != value.end() && enabled->is_boolean() && enabled->get<bool>();
  settings.suffix = "test";
  settings.httpsPort = unprivilegedPortOr(value, "httpsPort", DomainSettings::defaultHTTPSPort);
  settings.dnsPort = unprivilegedPortOr(value, "dnsPort", DomainSettings::defaultDNSPort);
}

}  // namespace pierwick
