#include "core/config/service_rules.h"

#include <algorithm>
#include <array>
#include <csignal>

#include <fmt/format.h>

#include "core/base/ascii_case.h"
#include "core/config/url_reference.h"

namespace pierwick {
namespace {

template <class T>
struct CaseText {
  T value;
  std::string_view text;
};

constexpr std::array<CaseText<ShellMode>, 3> shellModeTexts = {{
    {ShellMode::interactiveLogin, "interactive-login"},
    {ShellMode::login, "login"},
    {ShellMode::direct, "direct"},
}};
constexpr std::array<CaseText<RestartPolicyKind>, 3> restartPolicyTexts = {{
    {RestartPolicyKind::no, "no"},
    {RestartPolicyKind::onFailure, "on-failure"},
    {RestartPolicyKind::always, "always"},
}};
constexpr std::array<CaseText<StopSignal>, 7> stopSignalTexts = {{
    {StopSignal::int_, "SIGINT"},
    {StopSignal::term, "SIGTERM"},
    {StopSignal::kill, "SIGKILL"},
    {StopSignal::hup, "SIGHUP"},
    {StopSignal::quit, "SIGQUIT"},
    {StopSignal::usr1, "SIGUSR1"},
    {StopSignal::usr2, "SIGUSR2"},
}};
constexpr std::array<ShellMode, 3> shellModes = {ShellMode::interactiveLogin, ShellMode::login,
                                                 ShellMode::direct};
constexpr std::array<RestartPolicyKind, 3> restartPolicies = {
    RestartPolicyKind::no, RestartPolicyKind::onFailure, RestartPolicyKind::always};
constexpr std::array<StopSignal, 7> stopSignals = {
    StopSignal::int_, StopSignal::term, StopSignal::kill, StopSignal::hup,
    StopSignal::quit, StopSignal::usr1, StopSignal::usr2};

template <class T, std::size_t N>
std::string_view textIn(const std::array<CaseText<T>, N>& table, T value) {
  for (const auto& entry : table) {
    if (entry.value == value) {
      return entry.text;
    }
  }
  return {};
}

template <class T, std::size_t N>
std::optional<T> caseIn(const std::array<CaseText<T>, N>& table, std::string_view text) {
  for (const auto& entry : table) {
    if (entry.text == text) {
      return entry.value;
    }
  }
  return std::nullopt;
}

template <class T, std::size_t N>
T decodeText(const std::array<CaseText<T>, N>& table, const json& value, std::string_view what) {
  const std::string text = value.get<std::string>();
  const std::optional<T> found = caseIn(table, text);
  if (!found) {
    throw DecodeError(fmt::format("unknown {} \"{}\"", what, text));
  }
  return *found;
}

}  // namespace

std::string_view text(ShellMode mode) { return textIn(shellModeTexts, mode); }
std::string_view text(RestartPolicyKind policy) { return textIn(restartPolicyTexts, policy); }
std::string_view text(StopSignal signal) { return textIn(stopSignalTexts, signal); }
std::optional<ShellMode> parseShellMode(std::string_view text) {
  return caseIn(shellModeTexts, text);
}
std::optional<RestartPolicyKind> parseRestartPolicyKind(std::string_view text) {
  return caseIn(restartPolicyTexts, text);
}
std::optional<StopSignal> parseStopSignal(std::string_view text) {
  return caseIn(stopSignalTexts, text);
}
std::span<const ShellMode> allShellModes() { return shellModes; }
std::span<const RestartPolicyKind> allRestartPolicyKinds() { return restartPolicies; }
std::span<const StopSignal> allStopSignals() { return stopSignals; }

int signalNumber(StopSignal signal) {
  switch (signal) {
    case StopSignal::int_:
      return SIGINT;
    case StopSignal::term:
      return SIGTERM;
    case StopSignal::kill:
      return SIGKILL;
    case StopSignal::hup:
      return SIGHUP;
    case StopSignal::quit:
      return SIGQUIT;
    case StopSignal::usr1:
      return SIGUSR1;
    case StopSignal::usr2:
      return SIGUSR2;
  }
  return SIGINT;
}

std::optional<StopSignal> stopSignalFromName(std::string_view name) {
  std::string upper = asciiUppercased(name);
  if (!upper.starts_with("SIG")) {
    upper.insert(0, "SIG");
  }
  return parseStopSignal(upper);
}

bool matches(const HTTPExpectation& expectation, int statusCode) {
  if (const auto* codes = std::get_if<ExpectCodes>(&expectation)) {
    return std::find(codes->codes.begin(), codes->codes.end(), statusCode) != codes->codes.end();
  }
  if (std::holds_alternative<ExpectRange2xx>(expectation)) {
    return statusCode >= 200 && statusCode <= 299;
  }
  return statusCode >= 200 && statusCode <= 399;
}

std::optional<int> localPort(const HealthCheckKind& kind) {
  if (const auto* http = std::get_if<HTTPCheck>(&kind)) {
    const std::optional<URLReference> url = URLReference::parse(http->url);
    if (!url || !url->host || !isLocalHost(*url->host)) {
      return std::nullopt;
    }
    if (url->port) {
      return url->port;
    }
    return url->scheme == "https" ? 443 : 80;
  }
  if (const auto* tcp = std::get_if<TCPCheck>(&kind)) {
    if (isLocalHost(tcp->host)) {
      return tcp->port;
    }
  }
  return std::nullopt;
}

void to_json(json& value, ShellMode mode) { value = text(mode); }
void from_json(const json& value, ShellMode& mode) {
  mode = decodeText(shellModeTexts, value, "shell mode");
}
void to_json(json& value, RestartPolicyKind policy) { value = text(policy); }
void from_json(const json& value, RestartPolicyKind& policy) {
  policy = decodeText(restartPolicyTexts, value, "restart policy");
}
void to_json(json& value, StopSignal signal) { value = text(signal); }
void from_json(const json& value, StopSignal& signal) {
  signal = decodeText(stopSignalTexts, value, "stop signal");
}

void to_json(json& value, const HTTPExpectation& expectation) {
  std::visit(
      [&](const auto& one) {
        using T = std::decay_t<decltype(one)>;
        if constexpr (std::is_same_v<T, ExpectCodes>) {
          value = encodeCase("codes", {{"_0", one.codes}});
        } else if constexpr (std::is_same_v<T, ExpectRange2xx>) {
          value = encodeCase("range2xx");
        } else {
          value = encodeCase("defaultRange");
        }
      },
      expectation);
}

void from_json(const json& value, HTTPExpectation& expectation) {
  const auto [name, payload] = decodeCase(value, {"codes", "range2xx", "defaultRange"});
  if (name == "codes") {
    expectation = ExpectCodes{getRequired<std::vector<int>>(payload, "_0")};
  } else if (name == "range2xx") {
    expectation = ExpectRange2xx{};
  } else {
    expectation = ExpectDefaultRange{};
  }
}

void to_json(json& value, const HealthCheckKind& kind) {
  std::visit(
      [&](const auto& one) {
        using T = std::decay_t<decltype(one)>;
        if constexpr (std::is_same_v<T, HTTPCheck>) {
          value = encodeCase("http", {{"url", one.url}, {"expect", one.expect}});
        } else if constexpr (std::is_same_v<T, TCPCheck>) {
          value = encodeCase("tcp", {{"host", one.host}, {"port", one.port}});
        } else {
          value = encodeCase("shell", {{"command", one.command}});
        }
      },
      kind);
}

void from_json(const json& value, HealthCheckKind& kind) {
  const auto [name, payload] = decodeCase(value, {"http", "tcp", "shell"});
  if (name == "http") {
    kind = HTTPCheck{getRequired<std::string>(payload, "url"),
                     getRequired<HTTPExpectation>(payload, "expect")};
  } else if (name == "tcp") {
    kind = TCPCheck{getRequired<std::string>(payload, "host"), getRequired<int>(payload, "port")};
  } else {
    kind = ShellCheck{getRequired<std::string>(payload, "command")};
  }
}

void to_json(json& value, const HealthCheckSpec& spec) {
  value = {{"kind", spec.kind},
           {"interval", spec.interval},
           {"timeout", spec.timeout},
           {"retries", spec.retries},
           {"startPeriod", spec.startPeriod}};
}

void from_json(const json& value, HealthCheckSpec& spec) {
  spec.kind = getRequired<HealthCheckKind>(value, "kind");
  spec.interval = getRequired<Duration>(value, "interval");
  spec.timeout = getRequired<Duration>(value, "timeout");
  spec.retries = getRequired<int>(value, "retries");
  spec.startPeriod = getRequired<Duration>(value, "startPeriod");
}

void to_json(json& value, const RestartSpec& spec) {
  value = {{"policy", spec.policy},
           {"maxRetries", spec.maxRetries},
           {"initialBackoff", spec.initialBackoff},
           {"maxBackoff", spec.maxBackoff}};
}

void from_json(const json& value, RestartSpec& spec) {
  spec.policy = getRequired<RestartPolicyKind>(value, "policy");
  spec.maxRetries = getRequired<int>(value, "maxRetries");
  spec.initialBackoff = getRequired<Duration>(value, "initialBackoff");
  spec.maxBackoff = getRequired<Duration>(value, "maxBackoff");
}

void to_json(json& value, const StopSpec& spec) {
  value = {{"signal", spec.signal}, {"timeout", spec.timeout}};
  putOptional(value, "command", spec.command);
}

void from_json(const json& value, StopSpec& spec) {
  spec.command = getOptional<std::string>(value, "command");
  spec.signal = getRequired<StopSignal>(value, "signal");
  spec.timeout = getRequired<Duration>(value, "timeout");
}

void to_json(json& value, const ServiceDomain& domain) {
  std::visit(
      [&](const auto& one) {
        using T = std::decay_t<decltype(one)>;
        if constexpr (std::is_same_v<T, DomainAutomatic>) {
          value = encodeCase("automatic");
        } else if constexpr (std::is_same_v<T, DomainDisabled>) {
          value = encodeCase("disabled");
        } else {
          json payload = {{"preserveHost", one.preserveHost}};
          putOptional(payload, "name", one.name);
          putOptional(payload, "port", one.port);
          value = encodeCase("custom", std::move(payload));
        }
      },
      domain);
}

void from_json(const json& value, ServiceDomain& domain) {
  const auto [name, payload] = decodeCase(value, {"automatic", "disabled", "custom"});
  if (name == "automatic") {
    domain = DomainAutomatic{};
  } else if (name == "disabled") {
    domain = DomainDisabled{};
  } else {
    domain =
        DomainCustom{getOptional<std::string>(payload, "name"), getOptional<int>(payload, "port"),
                     getRequired<bool>(payload, "preserveHost")};
  }
}

}  // namespace pierwick
