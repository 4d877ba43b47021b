// The small records a service's configuration is made of: how its command runs (ShellMode), its
// health check, its restart and stop rules, and its local web address. They are part of the
// configuration's JSON, whose canonical text is hashed into the revision, so their JSON forms
// are fixed: text enumerations as their text, enumerations with payloads as one-key objects.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/duration.h"
#include "core/base/json.h"

namespace pierwick {

enum class ShellMode { interactiveLogin, login, direct };
enum class RestartPolicyKind { no, onFailure, always };
// `int_`: the case for SIGINT, whose plain name is a keyword.
enum class StopSignal { int_, term, kill, hup, quit, usr1, usr2 };

// Texts as written in the configuration file and in JSON; the parse functions match exactly,
// letter case included.
std::string_view text(ShellMode mode);
std::string_view text(RestartPolicyKind policy);
std::string_view text(StopSignal signal);
std::optional<ShellMode> parseShellMode(std::string_view text);
std::optional<RestartPolicyKind> parseRestartPolicyKind(std::string_view text);
std::optional<StopSignal> parseStopSignal(std::string_view text);
std::span<const ShellMode> allShellModes();
std::span<const RestartPolicyKind> allRestartPolicyKinds();
std::span<const StopSignal> allStopSignals();

// Linux's numbers: SIGUSR1 and SIGUSR2 are 10 and 12 here.
int signalNumber(StopSignal signal);
// A signal named loosely: any letter case, with or without the "SIG" prefix ("term", "sigterm").
std::optional<StopSignal> stopSignalFromName(std::string_view name);

struct ExpectCodes {
  std::vector<int> codes;
  bool operator==(const ExpectCodes&) const = default;
};
struct ExpectRange2xx {
  bool operator==(const ExpectRange2xx&) const = default;
};
// 200 to 399: what an http check accepts when it names nothing.
struct ExpectDefaultRange {
  bool operator==(const ExpectDefaultRange&) const = default;
};
using HTTPExpectation = std::variant<ExpectCodes, ExpectRange2xx, ExpectDefaultRange>;

bool matches(const HTTPExpectation& expectation, int statusCode);

struct HTTPCheck {
  std::string url;
  HTTPExpectation expect = ExpectDefaultRange{};
  bool operator==(const HTTPCheck&) const = default;
};
struct TCPCheck {
  std::string host;
  int port = 0;
  bool operator==(const TCPCheck&) const = default;
};
struct ShellCheck {
  std::string command;
  bool operator==(const ShellCheck&) const = default;
};
using HealthCheckKind = std::variant<HTTPCheck, TCPCheck, ShellCheck>;

// The port on this computer that a check probes: an http URL or tcp host that names this
// machine ("localhost", "127.0.0.1", "::1", "[::1]" in any letter case); none otherwise.
std::optional<int> localPort(const HealthCheckKind& kind);

struct HealthCheckSpec {
  static constexpr Duration defaultInterval = Duration::seconds(5);
  static constexpr Duration defaultTimeout = Duration::seconds(2);
  static constexpr int defaultRetries = 3;
  static constexpr Duration defaultStartPeriod = Duration::seconds(30);

  HealthCheckKind kind;
  Duration interval = defaultInterval;
  Duration timeout = defaultTimeout;
  int retries = defaultRetries;
  Duration startPeriod = defaultStartPeriod;
  bool operator==(const HealthCheckSpec&) const = default;
};

struct RestartSpec {
  RestartPolicyKind policy = RestartPolicyKind::no;
  int maxRetries = 5;
  Duration initialBackoff = Duration::seconds(1);
  Duration maxBackoff = Duration::seconds(30);
  bool operator==(const RestartSpec&) const = default;
};

struct StopSpec {
  std::optional<std::string> command;
  StopSignal signal = StopSignal::int_;
  Duration timeout = Duration::seconds(10);
  bool operator==(const StopSpec&) const = default;
};

struct DomainAutomatic {
  bool operator==(const DomainAutomatic&) const = default;
};
struct DomainDisabled {
  bool operator==(const DomainDisabled&) const = default;
};
struct DomainCustom {
  std::optional<std::string> name;
  std::optional<int> port;
  bool preserveHost = false;
  bool operator==(const DomainCustom&) const = default;
};
using ServiceDomain = std::variant<DomainAutomatic, DomainDisabled, DomainCustom>;

void to_json(json& value, ShellMode mode);
void from_json(const json& value, ShellMode& mode);
void to_json(json& value, RestartPolicyKind policy);
void from_json(const json& value, RestartPolicyKind& policy);
void to_json(json& value, StopSignal signal);
void from_json(const json& value, StopSignal& signal);
void to_json(json& value, const HTTPExpectation& expectation);
void from_json(const json& value, HTTPExpectation& expectation);
void to_json(json& value, const HealthCheckKind& kind);
void from_json(const json& value, HealthCheckKind& kind);
void to_json(json& value, const HealthCheckSpec& spec);
void from_json(const json& value, HealthCheckSpec& spec);
void to_json(json& value, const RestartSpec& spec);
void from_json(const json& value, RestartSpec& spec);
void to_json(json& value, const StopSpec& spec);
void from_json(const json& value, StopSpec& spec);
void to_json(json& value, const ServiceDomain& domain);
void from_json(const json& value, ServiceDomain& domain);

}  // namespace pierwick
