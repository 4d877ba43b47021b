// DomainNaming: the rules behind local web addresses ("<label>.<slug>.test" for a service,
// "<slug>.test" for the app): valid labels, slugs made from free-form names, the port and label
// a service is routed under, and which service answers on the app's own host. All pure.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick {

struct DomainNaming {
  static constexpr std::string_view suffix = "test";
  static constexpr std::array<std::string_view, 4> localHosts = {"localhost", "127.0.0.1", "::1",
                                                                 "[::1]"};
  static constexpr std::array<std::string_view, 6> primaryNames = {"web", "frontend", "ui",
                                                                   "app", "client",   "site"};
  // The host the domains server always answers itself, which the set-up fetches to prove the
  // whole chain. "--" never comes out of slug(), so no app's host is the same.
  static constexpr std::string_view checkHostLabel = "pierwick--check";
  static constexpr std::string_view checkHostName = "pierwick--check.test";

  // 1 to 63 characters, each a-z, 0-9 or "-", neither first nor last a "-". Nothing is
  // lower-cased or trimmed first.
  static bool isValidLabel(std::string_view text);
  // Lower-cased; runs of anything but a-z and 0-9 become one "-" between kept characters; cut to
  // 63. Empty when the name has no a-z or 0-9 at all.
  static std::string slug(std::string_view name);
  static std::optional<int> routePort(const ServiceConfig& service);
  static std::optional<std::string> serviceLabel(const ServiceConfig& service);
  static std::optional<std::string> routeLabel(const ServiceConfig& service);
  // Routable services whose label is not a valid label, in configuration order.
  static std::vector<std::string> invalidLabels(const AppConfig& config);
  static std::optional<std::string> primaryService(const AppConfig& config);
};

}  // namespace pierwick
