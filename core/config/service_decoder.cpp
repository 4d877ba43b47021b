#include "core/config/service_decoder.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/ascii_case.h"
#include "core/config/url_reference.h"

namespace pierwick {
namespace {

std::string restartPolicyProblem(const std::string& path, const std::string& text) {
  return fmt::format("'{}' must be one of no, on-failure, always (got '{}')", path, text);
}

bool isUsableHTTPURL(const std::string& text) {
  const std::optional<URLReference> url = URLReference::parse(text);
  if (!url || !url->scheme || !url->host || url->host->empty()) {
    return false;
  }
  const std::string scheme = asciiLowercased(*url->scheme);
  return scheme == "http" || scheme == "https";
}

int asInt(std::int64_t value) { return static_cast<int>(value); }

}  // namespace

bool isValidServiceName(std::string_view name) {
  const auto letterOrDigit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  return !name.empty() && letterOrDigit(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&](char c) { return letterOrDigit(c) || c == '-' || c == '_'; });
}

std::optional<ServiceConfig> decodeService(const ConfigEntry& entry, DecodeContext& context) {
  const std::string& name = entry.key;
  const std::string path = "services." + name;
  context.keyLocations[path] = entry.keyLocation;
  if (!isValidServiceName(name)) {
    context.addIssue(entry.keyLocation, path,
                     fmt::format("invalid service name '{}' (use lowercase letters, digits, '-' "
                                 "and '_', starting with a letter or digit)",
                                 name));
  }
  const std::optional<std::vector<ConfigEntry>> entries =
      decodeMapping(entry.value, path, serviceKeys(), context);
  if (!entries) {
    return std::nullopt;
  }

  std::optional<std::string> command;
  if (const auto node = lookupValue(*entries, "command")) {
    command = decodeNonEmptyString(*node, path + ".command", context);
  } else {
    context.addIssue(entry.keyLocation, path + ".command",
                     fmt::format("service '{}' is missing required key 'command'", name));
  }
  ServiceConfig service(name, command.value_or(""));

  if (const auto node = lookupValue(*entries, "cwd")) {
    if (auto cwd = decodeNonEmptyString(*node, path + ".cwd", context)) {
      service.cwd = std::move(*cwd);
    }
  }
  if (const auto node = lookupValue(*entries, "env")) {
    if (auto env = decodeStringMap(*node, path + ".env", context)) {
      service.env = std::move(*env);
    }
  }
  if (const auto node = lookupValue(*entries, "env_file")) {
    service.envFile = decodeNonEmptyString(*node, path + ".env_file", context);
  }
  if (const auto node = lookupValue(*entries, "shell")) {
    service.shell = decodeShellMode(*node, path + ".shell", context);
  }
  if (const auto node = lookupValue(*entries, "depends_on")) {
    const std::string listPath = path + ".depends_on";
    if (const auto items = decodeValueOrList(*node, listPath, context)) {
      for (const ConfigNode& item : *items) {
        if (auto dependency = decodeString(item, listPath, context)) {
          context.keyLocations[fmt::format("{}[{}]", listPath, service.dependsOn.size())] =
              item.location();
          service.dependsOn.push_back(std::move(*dependency));
        }
      }
    }
  }
  if (const auto node = lookupValue(*entries, "ports")) {
    const std::string listPath = path + ".ports";
    if (const auto items = decodeValueOrList(*node, listPath, context)) {
      for (const ConfigNode& item : *items) {
        if (const auto port = decodeInteger(item, listPath, context, 1, 65535)) {
          service.ports.push_back(asInt(*port));
        }
      }
    }
  }
  if (const auto node = lookupValue(*entries, "health")) {
    service.health = decodeHealth(*node, path + ".health", context);
  }
  if (const auto node = lookupValue(*entries, "restart")) {
    if (auto restart = decodeRestart(*node, path + ".restart", context)) {
      service.restart = *restart;
    }
  }
  if (const auto node = lookupValue(*entries, "stop")) {
    if (auto stop = decodeStop(*node, path + ".stop", context)) {
      service.stop = std::move(*stop);
    }
  }
  if (const auto node = lookupValue(*entries, "ready_after")) {
    if (auto duration = decodeDuration(*node, path + ".ready_after", context)) {
      service.readyAfter = *duration;
    }
  }
  if (const auto node = lookupValue(*entries, "start_timeout")) {
    if (auto duration = decodeDuration(*node, path + ".start_timeout", context)) {
      service.startTimeout = *duration;
    }
  }
  if (const auto node = lookupValue(*entries, "primary")) {
    context.keyLocations[path + ".primary"] = node->location();
    service.primary = decodeBool(*node, path + ".primary", context).value_or(false);
  }
  if (const auto node = lookupValue(*entries, "domain")) {
    context.keyLocations[path + ".domain"] = node->location();
    if (auto domain = decodeServiceDomain(*node, path + ".domain", context)) {
      service.domain = std::move(*domain);
    }
  }
  return service;
}

std::optional<HealthCheckSpec> decodeHealth(const ConfigNode& node, const std::string& path,
                                            DecodeContext& context) {
  const std::optional<std::vector<ConfigEntry>> entries =
      decodeMapping(node, path, healthKeys(), context);
  if (!entries) {
    return std::nullopt;
  }
  std::vector<std::string_view> present;
  for (const std::string_view key : {"http", "tcp", "shell"}) {
    if (lookupValue(*entries, key)) {
      present.push_back(key);
    }
  }
  if (present.empty()) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' needs exactly one of http, tcp or shell", path));
    return std::nullopt;
  }
  if (present.size() > 1) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must have exactly one of http, tcp or shell (found {})",
                                 path, fmt::join(present, ", ")));
    return std::nullopt;
  }

  std::optional<HealthCheckKind> kind;
  const std::string_view which = present.front();
  const ConfigNode value = *lookupValue(*entries, which);
  if (which == "http") {
    const std::string httpPath = path + ".http";
    if (const auto url = decodeString(value, httpPath, context)) {
      if (isUsableHTTPURL(*url)) {
        HTTPExpectation expect = ExpectDefaultRange{};
        if (const auto expectNode = lookupValue(*entries, "expect")) {
          expect = decodeHTTPExpectation(*expectNode, path + ".expect", context)
                       .value_or(ExpectDefaultRange{});
        }
        kind = HTTPCheck{*url, std::move(expect)};
      } else {
        context.addIssue(
            value.location(), httpPath,
            fmt::format("'{}' must be an http:// or https:// URL with a host (got '{}')", httpPath,
                        *url));
      }
    }
  } else if (which == "tcp") {
    if (auto target = decodeTCPTarget(value, path + ".tcp", context)) {
      kind = TCPCheck{std::move(target->first), target->second};
    }
  } else {
    if (auto command = decodeNonEmptyString(value, path + ".shell", context)) {
      kind = ShellCheck{std::move(*command)};
    }
  }
  if (which != "http") {
    if (const auto expectKey = lookupKeyLocation(*entries, "expect")) {
      context.addIssue(*expectKey, path + ".expect",
                       "'expect' is only valid for http health checks");
    }
  }

  HealthCheckSpec spec{ShellCheck{}};
  if (const auto interval = lookupValue(*entries, "interval")) {
    spec.interval = decodeDuration(*interval, path + ".interval", context).value_or(spec.interval);
  }
  if (const auto timeout = lookupValue(*entries, "timeout")) {
    spec.timeout = decodeDuration(*timeout, path + ".timeout", context).value_or(spec.timeout);
  }
  if (const auto retries = lookupValue(*entries, "retries")) {
    if (const auto count = decodeInteger(*retries, path + ".retries", context, 1, 1000)) {
      spec.retries = asInt(*count);
    }
  }
  if (const auto startPeriod = lookupValue(*entries, "start_period")) {
    spec.startPeriod =
        decodeDuration(*startPeriod, path + ".start_period", context).value_or(spec.startPeriod);
  }
  if (!kind) {
    return std::nullopt;
  }
  spec.kind = std::move(*kind);
  return spec;
}

std::optional<HTTPExpectation> decodeHTTPExpectation(const ConfigNode& node,
                                                     const std::string& path,
                                                     DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar();
      scalar != nullptr && !scalar->isNull && asciiLowercased(scalar->text) == "2xx") {
    return ExpectRange2xx{};
  }
  const auto items = decodeValueOrList(node, path, context);
  if (!items) {
    return std::nullopt;
  }
  std::vector<int> codes;
  bool allRead = true;
  for (const ConfigNode& item : *items) {
    if (const auto code = decodeInteger(item, path, context, 100, 599)) {
      codes.push_back(asInt(*code));
    } else {
      allRead = false;
    }
  }
  if (!allRead || codes.empty()) {
    return std::nullopt;
  }
  return ExpectCodes{std::move(codes)};
}

std::optional<std::pair<std::string, int>> decodeTCPTarget(const ConfigNode& node,
                                                           const std::string& path,
                                                           DecodeContext& context) {
  const ConfigScalar* scalar = node.scalar();
  if (scalar == nullptr || scalar->isNull) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must be a port or \"host:port\"", path));
    return std::nullopt;
  }
  const std::string& text = scalar->text;
  std::string host = "127.0.0.1";
  std::string_view portText = text;
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    portText = std::string_view(text).substr(colon + 1);
    if (host.empty()) {
      context.addIssue(node.location(), path, fmt::format("'{}' has an empty host", path));
      return std::nullopt;
    }
  }
  const std::optional<std::int64_t> port = parseDecimalInteger(portText);
  if (!port || *port < 1 || *port > 65535) {
    context.addIssue(node.location(), path,
                     fmt::format("'{}' must be a port (1\u2013"
                                 "65535) or \"host:port\" (got '{}')",
                                 path, text));
    return std::nullopt;
  }
  return std::pair{std::move(host), asInt(*port)};
}

std::optional<RestartSpec> decodeRestart(const ConfigNode& node, const std::string& path,
                                         DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    if (const auto policy = parseRestartPolicyKind(scalar->text)) {
      RestartSpec spec;
      spec.policy = *policy;
      return spec;
    }
    context.addIssue(node.location(), path, restartPolicyProblem(path, scalar->text));
    return std::nullopt;
  }
  const auto entries = decodeMapping(node, path, restartKeys(), context);
  if (!entries) {
    return std::nullopt;
  }
  RestartSpec spec;
  if (const auto policyNode = lookupValue(*entries, "policy")) {
    const std::string policyPath = path + ".policy";
    if (const auto text = decodeString(*policyNode, policyPath, context)) {
      if (const auto policy = parseRestartPolicyKind(*text)) {
        spec.policy = *policy;
      } else {
        context.addIssue(policyNode->location(), policyPath,
                         restartPolicyProblem(policyPath, *text));
      }
    }
  }
  if (const auto retries = lookupValue(*entries, "max_retries")) {
    if (const auto count = decodeInteger(*retries, path + ".max_retries", context, 0, 1000)) {
      spec.maxRetries = asInt(*count);
    }
  }
  if (const auto backoff = lookupValue(*entries, "backoff")) {
    const std::string backoffPath = path + ".backoff";
    if (const auto backoffEntries = decodeMapping(*backoff, backoffPath, backoffKeys(), context)) {
      if (const auto initial = lookupValue(*backoffEntries, "initial")) {
        spec.initialBackoff = decodeDuration(*initial, backoffPath + ".initial", context)
                                  .value_or(spec.initialBackoff);
      }
      if (const auto max = lookupValue(*backoffEntries, "max")) {
        spec.maxBackoff =
            decodeDuration(*max, backoffPath + ".max", context).value_or(spec.maxBackoff);
      }
    }
  }
  return spec;
}

std::optional<StopSpec> decodeStop(const ConfigNode& node, const std::string& path,
                                   DecodeContext& context) {
  const auto entries = decodeMapping(node, path, stopKeys(), context);
  if (!entries) {
    return std::nullopt;
  }
  StopSpec spec;
  if (const auto command = lookupValue(*entries, "command")) {
    spec.command = decodeNonEmptyString(*command, path + ".command", context);
  }
  if (const auto signalNode = lookupValue(*entries, "signal")) {
    const std::string signalPath = path + ".signal";
    if (const auto text = decodeString(*signalNode, signalPath, context)) {
      if (const auto signal = stopSignalFromName(*text)) {
        spec.signal = *signal;
      } else {
        std::vector<std::string_view> names;
        for (const StopSignal each : allStopSignals()) {
          names.push_back(pierwick::text(each));
        }
        context.addIssue(signalNode->location(), signalPath,
                         fmt::format("'{}' must be one of {} (got '{}')", signalPath,
                                     fmt::join(names, ", "), *text));
      }
    }
  }
  if (const auto timeout = lookupValue(*entries, "timeout")) {
    spec.timeout = decodeDuration(*timeout, path + ".timeout", context).value_or(spec.timeout);
  }
  return spec;
}

std::optional<ServiceDomain> decodeServiceDomain(const ConfigNode& node, const std::string& path,
                                                 DecodeContext& context) {
  if (const ConfigScalar* scalar = node.scalar(); scalar != nullptr && !scalar->isNull) {
    if (scalar->text == "false") {
      return DomainDisabled{};
    }
    if (scalar->text == "true") {
      return DomainAutomatic{};
    }
    if (auto label = decodeDomainLabel(node, path, context)) {
      return DomainCustom{std::move(*label), std::nullopt, false};
    }
    return std::nullopt;
  }
  const auto entries = decodeMapping(node, path, domainKeys(), context);
  if (!entries) {
    return std::nullopt;
  }
  DomainCustom custom;
  if (const auto name = lookupValue(*entries, "name")) {
    custom.name = decodeDomainLabel(*name, path + ".name", context);
  }
  if (const auto port = lookupValue(*entries, "port")) {
    if (const auto number = decodeInteger(*port, path + ".port", context, 1, 65535)) {
      custom.port = asInt(*number);
    }
  }
  if (const auto preserve = lookupValue(*entries, "preserve_host")) {
    custom.preserveHost = decodeBool(*preserve, path + ".preserve_host", context).value_or(false);
  }
  return custom;
}

}  // namespace pierwick
