#include "core/config/domain_naming.h"

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/ascii_case.h"
#include "core/config/url_reference.h"

namespace pierwick {
namespace {

bool isLabelCharacter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool DomainNaming::isValidLabel(std::string_view text) {
  // Any byte outside ASCII belongs to a scalar that no label may hold, so bytes serve as scalars.
  if (text.empty() || text.size() > 63) {
    return false;
  }
  if (!isLabelCharacter(static_cast<unsigned char>(text.front())) ||
      !isLabelCharacter(static_cast<unsigned char>(text.back()))) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isLabelCharacter(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::string DomainNaming::slug(std::string_view name) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  lower.toLower(icu::Locale::getRoot());
  std::string result;
  bool pendingSeparator = false;
  for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
    const UChar32 c = lower.char32At(i);
    if (c >= 0 && c < 0x80 && isLabelCharacter(static_cast<char32_t>(c))) {
      if (pendingSeparator && !result.empty()) {
        result.push_back('-');
      }
      result.push_back(static_cast<char>(c));
      pendingSeparator = false;
    } else {
      pendingSeparator = true;
    }
  }
  if (result.size() >= 64) {
    result.resize(63);
  }
  while (!result.empty() && result.back() == '-') {
    result.pop_back();
  }
  return result;
}

std::optional<int> DomainNaming::routePort(const ServiceConfig& service) {
  if (std::holds_alternative<DomainDisabled>(service.domain)) {
    return std::nullopt;
  }
  if (const auto* custom = std::get_if<DomainCustom>(&service.domain); custom && custom->port) {
    return custom->port;
  }
  if (!service.health) {
    return std::nullopt;
  }
  const auto* http = std::get_if<HTTPCheck>(&service.health->kind);
  if (http == nullptr) {
    return std::nullopt;
  }
  const std::optional<URLReference> url = URLReference::parse(http->url);
  if (!url || !url->scheme || !url->host) {
    return std::nullopt;
  }
  const std::string scheme = asciiLowercased(*url->scheme);
  if (scheme != "http" || !isLocalHost(*url->host)) {
    return std::nullopt;
  }
  return url->port.value_or(80);
}

std::optional<std::string> DomainNaming::serviceLabel(const ServiceConfig& service) {
  if (std::holds_alternative<DomainDisabled>(service.domain)) {
    return std::nullopt;
  }
  if (const auto* custom = std::get_if<DomainCustom>(&service.domain); custom && custom->name) {
    return custom->name;
  }
  return service.name;
}

std::optional<std::string> DomainNaming::routeLabel(const ServiceConfig& service) {
  if (!routePort(service)) {
    return std::nullopt;
  }
  std::optional<std::string> label = serviceLabel(service);
  if (!label || !isValidLabel(*label)) {
    return std::nullopt;
  }
  return label;
}

std::vector<std::string> DomainNaming::invalidLabels(const AppConfig& config) {
  std::vector<std::string> names;
  for (const ServiceConfig& service : config.services) {
    if (!routePort(service)) {
      continue;
    }
    const std::optional<std::string> label = serviceLabel(service);
    if (label && !isValidLabel(*label)) {
      names.push_back(service.name);
    }
  }
  return names;
}

std::optional<std::string> DomainNaming::primaryService(const AppConfig& config) {
  std::vector<const ServiceConfig*> routable;
  for (const ServiceConfig& service : config.services) {
    if (routeLabel(service)) {
      routable.push_back(&service);
    }
  }
  const auto inRoutable = [&](const ServiceConfig& service) {
    return std::find(routable.begin(), routable.end(), &service) != routable.end();
  };
  for (const ServiceConfig& service : config.services) {
    if (service.primary) {
      return inRoutable(service) ? std::optional(service.name) : std::nullopt;
    }
  }
  for (const ServiceConfig* service : routable) {
    if (std::find(primaryNames.begin(), primaryNames.end(), service->name) != primaryNames.end()) {
      return service->name;
    }
  }
  std::set<std::string> depended;
  for (const ServiceConfig& service : config.services) {
    depended.insert(service.dependsOn.begin(), service.dependsOn.end());
  }
  std::vector<const ServiceConfig*> independent;
  std::copy_if(routable.begin(), routable.end(), std::back_inserter(independent),
               [&](const ServiceConfig* service) { return !depended.contains(service->name); });
  if (independent.size() == 1) {
    return independent.front()->name;
  }
  if (routable.size() == 1) {
    return routable.front()->name;
  }
  return std::nullopt;
}

}  // namespace pierwick
