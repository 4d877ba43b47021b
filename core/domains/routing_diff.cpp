#include "core/domains/routing_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/config/domain_naming.h"

namespace pierwick {
namespace {

using HostTexts = std::map<std::string, std::string, std::less<>>;

HostTexts hostTexts(const std::optional<RoutingSurface>& surface, std::string_view slug) {
  HostTexts texts;
  if (!surface) {
    return texts;
  }
  // Two services given one label share a host: the first text stays.
  for (auto& [host, text] : RoutingDiff::hostLines(slug, surface->services)) {
    texts.emplace(std::move(host), std::move(text));
  }
  return texts;
}

std::optional<std::string> textOf(const HostTexts& texts, const std::string& host) {
  const auto found = texts.find(host);
  return found == texts.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RoutingDiff::hostLines(
    std::string_view slug, const std::map<std::string, RoutingSurface::Service>& services) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [name, service] : services) {
    std::string text = fmt::format("{} :{}", name, service.port);
    if (service.preserveHost) {
      text += " \u00b7 preserves Host";
    }
    lines.emplace_back(fmt::format("{}.{}.{}", service.label, slug, DomainNaming::suffix), text);
    if (service.primary) {
      lines.emplace_back(fmt::format("{}.{}", slug, DomainNaming::suffix), std::move(text));
    }
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return lines;
}

RoutingDiff RoutingDiff::between(const std::optional<RoutingSurface>& approved,
                                 const RoutingSurface& current, std::string_view approvedSlug,
                                 std::string_view currentSlug) {
  const HostTexts before = hostTexts(approved, approvedSlug);
  const HostTexts after = hostTexts(current, currentSlug);
  std::set<std::string> hosts;
  for (const auto& [host, text] : before) {
    hosts.insert(host);
  }
  for (const auto& [host, text] : after) {
    hosts.insert(host);
  }
  RoutingDiff diff;
  diff.isInitial = !approved;
  for (const std::string& host : hosts) {
    Change change{host, textOf(before, host), textOf(after, host)};
    if (change.before != change.after) {
      diff.changes.push_back(std::move(change));
    }
  }
  return diff;
}

RoutingDiff RoutingDiff::of(const std::optional<RoutingSurface>& approved,
                            const RoutingSurface& current, std::string_view slug) {
  const std::string approvedSlug = approved && approved->slug ? *approved->slug : std::string(slug);
  const std::string currentSlug = current.slug ? *current.slug : std::string(slug);
  return between(approved, current, approvedSlug, currentSlug);
}

void to_json(json& value, const RoutingDiff::Change& change) {
  value = json{{"host", change.host}};
  putOptional(value, "before", change.before);
  putOptional(value, "after", change.after);
}

void from_json(const json& value, RoutingDiff::Change& change) {
  change.host = getRequired<std::string>(value, "host");
  change.before = getOptional<std::string>(value, "before");
  change.after = getOptional<std::string>(value, "after");
}

void to_json(json& value, const RoutingDiff& diff) {
  value = json{{"changes", diff.changes}, {"isInitial", diff.isInitial}};
}

void from_json(const json& value, RoutingDiff& diff) {
  diff.changes = getRequired<std::vector<RoutingDiff::Change>>(value, "changes");
  const auto initial = value.find("isInitial");
  diff.isInitial = initial != value.end() && initial->is_boolean() && initial->get<bool>();
}

}  // namespace pierwick
