#include "core/domains/routing_surface.h"

#include <algorithm>
#include <limits>

#include "core/base/json.h"
#include "core/config/domain_naming.h"
#include "core/domains/lenient_entries.h"

namespace pierwick {
namespace {

bool flagOrFalse(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t saturatedSum(std::int64_t port, std::int64_t offset) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(port, offset, &sum)) {
    return offset > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

RoutingSurface RoutingSurface::of(const AppConfig& config) {
  RoutingSurface surface;
  surface.slug = config.domain;
  const std::optional<std::string> primary = DomainNaming::primaryService(config);
  for (const ServiceConfig& service : config.services) {
    const std::optional<int> port = DomainNaming::routePort(service);
    const std::optional<std::string> label = DomainNaming::serviceLabel(service);
    if (!port || !label || !DomainNaming::isValidLabel(*label)) {
      continue;
    }
    const auto* custom = std::get_if<DomainCustom>(&service.domain);
    surface.services[service.name] = Service{
        .label = *label,
        .port = *port,
        .primary = primary == service.name,
        .preserveHost = custom != nullptr && custom->preserveHost,
    };
  }
  return surface;
}

bool RoutingSurface::isValid() const {
  if (slug && !DomainNaming::isValidLabel(*slug)) {
    return false;
  }
  int primaries = 0;
  for (const auto& [name, service] : services) {
    if (!DomainNaming::isValidLabel(service.label) || service.port < 1 || service.port > 65535) {
      return false;
    }
    primaries += service.primary ? 1 : 0;
  }
  return primaries <= 1;
}

RoutingSurface RoutingSurface::shifted(std::int64_t offset) const {
  RoutingSurface moved = *this;
  for (auto& [name, service] : moved.services) {
    service.port = saturatedSum(service.port, offset);
  }
  return moved;
}

RoutingFingerprint routingFingerprint(const RoutingSurface& surface) {
  return RoutingFingerprint::of(json(surface));
}

void to_json(json& value, const RoutingSurface::Service& service) {
  value = json{{"label", service.label},
               {"port", service.port},
               {"primary", service.primary},
               {"preserveHost", service.preserveHost}};
}

void from_json(const json& value, RoutingSurface::Service& service) {
  const json& port = value.at("port");
  if (!port.is_number_integer()) {
    throw DecodeError("a service's port is an integer");
  }
  service.label = value.at("label").get<std::string>();
  service.port = port.get<std::int64_t>();
  service.primary = flagOrFalse(value, "primary");
  service.preserveHost = flagOrFalse(value, "preserveHost");
}

void to_json(json& value, const RoutingSurface& surface) {
  value = json{{"services", surface.services}};
  putOptional(value, "slug", surface.slug);
}

void from_json(const json& value, RoutingSurface& surface) {
  const auto slug = value.find("slug");
  surface.slug = slug != value.end() && slug->is_string() ? std::optional(slug->get<std::string>())
                                                          : std::nullopt;
  surface.services = LenientEntries<RoutingSurface::Service>::decode(value.at("services")).entries;
}

}  // namespace pierwick
