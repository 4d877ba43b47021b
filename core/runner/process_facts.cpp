#include "core/runner/process_facts.h"

#include <string>

namespace pierwick {

std::string_view restartPolicyText(RestartPolicyKind kind) {
  switch (kind) {
    case RestartPolicyKind::no:
      return "no";
    case RestartPolicyKind::onFailure:
      return "on-failure";
    case RestartPolicyKind::always:
      return "always";
  }
  return "no";
}

std::optional<RestartPolicyKind> restartPolicyFromText(std::string_view text) {
  for (const RestartPolicyKind kind :
       {RestartPolicyKind::no, RestartPolicyKind::onFailure, RestartPolicyKind::always}) {
    if (restartPolicyText(kind) == text) {
      return kind;
    }
  }
  return std::nullopt;
}

void to_json(json& value, const ExitStatus& status) {
  std::visit(
      [&value](const auto& which) {
        using Case = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<Case, ExitStatus::Exited>) {
          value = encodeCase("exited", {{"_0", which.code}});
        } else {
          value = encodeCase("signaled", {{"_0", which.signal}});
        }
      },
      status.value);
}

void from_json(const json& value, ExitStatus& status) {
  const auto [name, payload] = decodeCase(value, {"exited", "signaled"});
  const auto number = getRequired<std::int32_t>(payload, "_0");
  if (name == "exited") {
    status.value = ExitStatus::Exited{number};
  } else {
    status.value = ExitStatus::Signaled{number};
  }
}

void to_json(json& value, const ProcessBirth& birth) {
  value = {{"pid", birth.pid}, {"startSec", birth.startSec}, {"startUsec", birth.startUsec}};
}

void from_json(const json& value, ProcessBirth& birth) {
  birth.pid = getRequired<std::int32_t>(value, "pid");
  birth.startSec = getRequired<std::uint64_t>(value, "startSec");
  birth.startUsec = getRequired<std::uint64_t>(value, "startUsec");
}

void to_json(json& value, const RestartPolicyKind& kind) {
  value = std::string(restartPolicyText(kind));
}

void from_json(const json& value, RestartPolicyKind& kind) {
  const std::optional<RestartPolicyKind> parsed = restartPolicyFromText(value.get<std::string>());
  if (!parsed) {
    throw DecodeError("unknown restart policy \"" + value.get<std::string>() + "\"");
  }
  kind = *parsed;
}

}  // namespace pierwick
