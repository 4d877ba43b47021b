#include "core/domains/port_warnings.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/json.h"
#include "core/domains/worktree_ports.h"

namespace pierwick {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[at + i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) {
      return false;
    }
  }
  return true;
}

// True when `number` stands in `text` with no digit right before or after it.
bool mentionsWholeNumber(std::string_view text, std::string_view number) {
  for (std::size_t at = text.find(number); at != std::string_view::npos;
       at = text.find(number, at + 1)) {
    const std::size_t end = at + number.size();
    if ((at == 0 || !isDigit(text[at - 1])) && (end == text.size() || !isDigit(text[end]))) {
      return true;
    }
  }
  return false;
}

const WorktreeEnvironment::Variables& variablesOf(
    const std::map<std::string, WorktreeEnvironment::Variables>& all, const std::string& service) {
  static const WorktreeEnvironment::Variables none;
  const auto found = all.find(service);
  return found == all.end() ? none : found->second;
}

struct CommandText {
  std::string_view label;
  const std::string* text;
};

}  // namespace

void to_json(json& value, const PortWarning& warning) {
  value = json{{"message", warning.message}};
  putOptional(value, "service", warning.service);
}

void from_json(const json& value, PortWarning& warning) {
  warning.service = getOptional<std::string>(value, "service");
  warning.message = getRequired<std::string>(value, "message");
}

namespace PortWarnings {

PortWarning collisionWarning(const std::vector<std::string>& names) {
  return PortWarning{
      std::nullopt,
      fmt::format("{} map to the same variable name, so they get no PIERWICK_PORT_{} variables; "
                  "rename one",
                  fmt::join(names, " and "), WorktreeEnvironment::variableName(names.front()))};
}

std::optional<int> firstLocalPort(std::string_view text, const std::set<int>& among) {
  static constexpr std::string_view hosts[] = {"localhost", "127.0.0.1", "[::1]"};
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t digitsStart = std::string_view::npos;
    for (const std::string_view host : hosts) {
      if (startsWithIgnoringCase(text, at, host) && at + host.size() < text.size() &&
          text[at + host.size()] == ':') {
        digitsStart = at + host.size() + 1;
        break;
      }
    }
    std::size_t digitsEnd = digitsStart;
    while (digitsStart != std::string_view::npos && digitsEnd < text.size() &&
           digitsEnd - digitsStart < 5 && isDigit(text[digitsEnd])) {
      ++digitsEnd;
    }
    if (digitsStart == std::string_view::npos || digitsEnd == digitsStart) {
      ++at;
      continue;
    }
    const int port = std::stoi(std::string(text.substr(digitsStart, digitsEnd - digitsStart)));
    if (among.contains(port)) {
      return port;
    }
    at = digitsEnd;
  }
  return std::nullopt;
}

std::vector<PortWarning> evaluate(
    const AppConfig& config, std::int64_t offset,
    const std::map<std::string, WorktreeEnvironment::Variables>& provided,
    const std::map<std::string, WorktreeEnvironment::Variables>& resolved,
    const WorktreeEnvironment::Variables& inherited) {
  std::vector<PortWarning> warnings;
  for (const std::vector<std::string>& group : WorktreeEnvironment::collisions(config)) {
    warnings.push_back(collisionWarning(group));
  }
  if (offset <= 0) {
    return warnings;
  }
  const std::expected<AppConfig, WorktreePorts::Overflow> main =
      WorktreePorts::shiftConfig(config, -offset);
  if (!main) {
    // Not a shifted configuration: there is no main checkout to compare with.
    return warnings;
  }
  std::map<int, std::string> mainServiceOfPort;
  std::set<int> mainPorts;
  for (const ServiceConfig& service : main->services) {
    for (const int port : service.knownPorts()) {
      mainServiceOfPort.emplace(port, service.name);
      mainPorts.insert(port);
    }
  }
  for (const ServiceConfig& service : config.services) {
    const WorktreeEnvironment::Variables& given = variablesOf(provided, service.name);
    const WorktreeEnvironment::Variables& actual = variablesOf(resolved, service.name);
    for (const auto& [key, value] : given) {
      if (key != "PORT" && !key.starts_with("PIERWICK_PORT_")) {
        continue;
      }
      if (const auto set = actual.find(key); set != actual.end() && set->second != value) {
        warnings.push_back(PortWarning{
            service.name, fmt::format("{}={} comes from the config; this worktree's port is {}",
                                      key, set->second, value)});
      }
    }
    for (const auto& [key, value] : actual) {
      const auto before = inherited.find(key);
      if (given.contains(key) || (before != inherited.end() && before->second == value)) {
        continue;
      }
      if (const std::optional<int> port = firstLocalPort(value, mainPorts)) {
        const std::string& owner = mainServiceOfPort.at(*port);
        warnings.push_back(PortWarning{
            service.name,
            fmt::format(
                "{} points at {} ({} in the main checkout) \u2014 use $PIERWICK_LOCAL_URL_{}", key,
                *port, owner, WorktreeEnvironment::variableName(owner))});
      }
    }
    const ServiceConfig* mainService = main->service(service.name);
    if (mainService == nullptr) {
      continue;
    }
    std::vector<CommandText> commands;
    if (mainService->health) {
      if (const auto* shell = std::get_if<ShellCheck>(&mainService->health->kind)) {
        commands.push_back(CommandText{"the health check", &shell->command});
      }
    }
    if (mainService->stop.command) {
      commands.push_back(CommandText{"the stop command", &*mainService->stop.command});
    }
    for (const CommandText& command : commands) {
      const auto mentioned = std::find_if(mainPorts.begin(), mainPorts.end(), [&](int port) {
        return mentionsWholeNumber(*command.text, std::to_string(port));
      });
      if (mentioned != mainPorts.end()) {
        warnings.push_back(PortWarning{service.name, fmt::format("{} mentions {} \u2014 use $PORT",
                                                                 command.label, *mentioned)});
      }
    }
  }
  return warnings;
}

}  // namespace PortWarnings

}  // namespace pierwick
