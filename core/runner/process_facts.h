// ExitStatus, ProcessBirth and RestartPolicyKind: what service state records of a process and of
// its configured restart policy. Process launching and the configuration model own these types;
// this header holds the forms a service snapshot stores until those folders are in the build,
// and gives way to them then.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base/json.h"

namespace pierwick {

// How a process ended. JSON {"exited":{"_0":code}} or {"signaled":{"_0":signal}}.
struct ExitStatus {
  struct Exited {
    std::int32_t code;
    bool operator==(const Exited&) const = default;
  };
  struct Signaled {
    std::int32_t signal;
    bool operator==(const Signaled&) const = default;
  };

  std::variant<Exited, Signaled> value;

  bool operator==(const ExitStatus&) const = default;
};

// The identity of a process that survives reuse of its pid.
struct ProcessBirth {
  std::int32_t pid = 0;
  std::uint64_t startSec = 0;
  std::uint64_t startUsec = 0;

  bool operator==(const ProcessBirth&) const = default;
};

enum class RestartPolicyKind { no, onFailure, always };

// "no", "on-failure", "always"; nothing for any other text.
std::string_view restartPolicyText(RestartPolicyKind kind);
std::optional<RestartPolicyKind> restartPolicyFromText(std::string_view text);

void to_json(json& value, const ExitStatus& status);
void from_json(const json& value, ExitStatus& status);
void to_json(json& value, const ProcessBirth& birth);
void from_json(const json& value, ProcessBirth& birth);
void to_json(json& value, const RestartPolicyKind& kind);
void from_json(const json& value, RestartPolicyKind& kind);

}  // namespace pierwick
