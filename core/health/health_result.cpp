#include "core/health/health_result.h"

#include "core/base/json.h"

#include <chrono>

namespace pierwick {

HealthResult HealthResult::timedOut(Duration allowed, Duration elapsed) {
  return HealthResult{false, elapsed, "timed out after " + durationText(allowed),
                      std::chrono::system_clock::now()};
}

void to_json(json& value, const HealthResult& result) {
  value = {{"passed", result.passed},
           {"latency", result.latency},
           {"detail", result.detail},
           {"at", result.at}};
}

void from_json(const json& value, HealthResult& result) {
  result.passed = getRequired<bool>(value, "passed");
  result.latency = getRequired<Duration>(value, "latency");
  result.detail = getRequired<std::string>(value, "detail");
  result.at = getRequired<Date>(value, "at");
}

void to_json(json& value, const HealthState& state) {
  std::visit(
      [&value](const auto& which) {
        using Case = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<Case, HealthState::NotConfigured>) {
          value = encodeCase("notConfigured");
        } else if constexpr (std::is_same_v<Case, HealthState::Checking>) {
          value = encodeCase("checking");
        } else if constexpr (std::is_same_v<Case, HealthState::Healthy>) {
          value = encodeCase("healthy");
        } else {
          value = encodeCase("unhealthy", {{"_0", which.result}});
        }
      },
      state.value);
}

void from_json(const json& value, HealthState& state) {
  const auto [name, payload] =
      decodeCase(value, {"notConfigured", "checking", "healthy", "unhealthy"});
  if (name == "notConfigured") {
    state.value = HealthState::NotConfigured{};
  } else if (name == "checking") {
    state.value = HealthState::Checking{};
  } else if (name == "healthy") {
    state.value = HealthState::Healthy{};
  } else {
    state.value = HealthState::Unhealthy{getRequired<HealthResult>(payload, "_0")};
  }
}

}  // namespace pierwick
