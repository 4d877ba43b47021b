#include "core/runner/service_snapshot.h"

#include <algorithm>
#include <array>
#include <string>

namespace pierwick {

namespace {

constexpr std::array summaryTexts = {
    std::pair{ServiceSummary::stopped, std::string_view("stopped")},
    std::pair{ServiceSummary::waiting, std::string_view("waiting")},
    std::pair{ServiceSummary::starting, std::string_view("starting")},
    std::pair{ServiceSummary::healthy, std::string_view("healthy")},
    std::pair{ServiceSummary::running, std::string_view("running")},
    std::pair{ServiceSummary::unhealthy, std::string_view("unhealthy")},
    std::pair{ServiceSummary::crashed, std::string_view("crashed")},
    std::pair{ServiceSummary::blocked, std::string_view("blocked")},
    std::pair{ServiceSummary::stopping, std::string_view("stopping")},
};

ServiceSummary runningSummary(const ServiceSnapshot& snapshot) {
  if (!snapshot.hasHealthCheck) {
    return snapshot.readiness.is<Readiness::Ready>() ? ServiceSummary::running
                                                     : ServiceSummary::starting;
  }
  // With a check, readiness alone says nothing: a service is healthy only once a probe said so.
  if (snapshot.health.is<HealthState::Healthy>()) {
    return ServiceSummary::healthy;
  }
  if (snapshot.health.is<HealthState::Unhealthy>()) {
    return ServiceSummary::unhealthy;
  }
  return ServiceSummary::starting;
}

}  // namespace

bool ProcessState::isActive() const { return is<Starting>() || is<Running>() || is<Stopping>(); }

std::string_view serviceSummaryText(ServiceSummary summary) {
  for (const auto& [which, text] : summaryTexts) {
    if (which == summary) {
      return text;
    }
  }
  return "stopped";
}

std::optional<ServiceSummary> serviceSummaryFromText(std::string_view text) {
  for (const auto& [which, candidate] : summaryTexts) {
    if (candidate == text) {
      return which;
    }
  }
  return std::nullopt;
}

ServiceSnapshot ServiceSnapshot::initial(ServiceID id, bool hasHealthCheck,
                                         RestartPolicyKind restartPolicy) {
  ServiceSnapshot snapshot;
  snapshot.id = std::move(id);
  snapshot.hasHealthCheck = hasHealthCheck;
  snapshot.restartPolicy = restartPolicy;
  snapshot.health = hasHealthCheck ? HealthState{HealthState::Checking{}}
                                   : HealthState{HealthState::NotConfigured{}};
  return snapshot;
}

ServiceSummary ServiceSnapshot::summary() const {
  if (readiness.is<Readiness::Blocked>()) {
    return ServiceSummary::blocked;
  }
  return std::visit(
      [this](const auto& state) {
        using Case = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<Case, ProcessState::Stopping>) {
          return ServiceSummary::stopping;
        } else if constexpr (std::is_same_v<Case, ProcessState::Starting>) {
          return ServiceSummary::starting;
        } else if constexpr (std::is_same_v<Case, ProcessState::Running>) {
          return runningSummary(*this);
        } else if constexpr (std::is_same_v<Case, ProcessState::Stopped>) {
          return readiness.is<Readiness::Waiting>() ? ServiceSummary::waiting
                                                    : ServiceSummary::stopped;
        } else {
          // A dependant that exits while it waits for its dependencies is waiting, not crashed:
          // it will be started again once they are ready.
          if (readiness.is<Readiness::Waiting>()) {
            return ServiceSummary::waiting;
          }
          return state.requested ? ServiceSummary::stopped : ServiceSummary::crashed;
        }
      },
      process.value);
}

bool ServiceSnapshot::needsAttention() const {
  switch (summary()) {
    case ServiceSummary::unhealthy:
    case ServiceSummary::blocked:
      return true;
    case ServiceSummary::crashed:
      // Paused restarts leave nextAttemptIn empty, so they count as nothing scheduled.
      return !restart.nextAttemptIn.has_value();
    case ServiceSummary::stopped:
    case ServiceSummary::waiting:
    case ServiceSummary::starting:
    case ServiceSummary::healthy:
    case ServiceSummary::running:
    case ServiceSummary::stopping:
      return false;
  }
  return false;
}

namespace RestartPolicy {

bool shouldRestart(RestartPolicyKind policy, const ExitStatus& exit) {
  switch (policy) {
    case RestartPolicyKind::no:
      return false;
    case RestartPolicyKind::onFailure: {
      const auto* exited = std::get_if<ExitStatus::Exited>(&exit.value);
      return exited == nullptr || exited->code != 0;
    }
    case RestartPolicyKind::always:
      return true;
  }
  return false;
}

Duration restartDelay(std::int64_t attempts, Duration initial, Duration maximum) {
  Duration delay = initial;
  // Stops doubling once the maximum is reached (or when doubling cannot grow the delay), so a
  // large attempt count costs nothing and cannot overflow.
  for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
    if (delay >= maximum || delay <= Duration()) {
      break;
    }
    delay = delay * 2;
  }
  return std::min(delay, maximum);
}

}  // namespace RestartPolicy

void to_json(json& value, const ProcessState& state) {
  std::visit(
      [&value](const auto& which) {
        using Case = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<Case, ProcessState::Stopped>) {
          value = encodeCase("stopped");
        } else if constexpr (std::is_same_v<Case, ProcessState::Starting>) {
          value = encodeCase("starting");
        } else if constexpr (std::is_same_v<Case, ProcessState::Running>) {
          value = encodeCase("running");
        } else if constexpr (std::is_same_v<Case, ProcessState::Stopping>) {
          value = encodeCase("stopping");
        } else {
          value = encodeCase("exited", {{"_0", which.status}, {"requested", which.requested}});
        }
      },
      state.value);
}

void from_json(const json& value, ProcessState& state) {
  const auto [name, payload] =
      decodeCase(value, {"stopped", "starting", "running", "stopping", "exited"});
  if (name == "stopped") {
    state.value = ProcessState::Stopped{};
  } else if (name == "starting") {
    state.value = ProcessState::Starting{};
  } else if (name == "running") {
    state.value = ProcessState::Running{};
  } else if (name == "stopping") {
    state.value = ProcessState::Stopping{};
  } else {
    state.value = ProcessState::Exited{getRequired<ExitStatus>(payload, "_0"),
                                       getRequired<bool>(payload, "requested")};
  }
}

void to_json(json& value, const Readiness& readiness) {
  std::visit(
      [&value](const auto& which) {
        using Case = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<Case, Readiness::Waiting>) {
          value = encodeCase("waiting");
        } else if constexpr (std::is_same_v<Case, Readiness::NotReady>) {
          value = encodeCase("notReady");
        } else if constexpr (std::is_same_v<Case, Readiness::Ready>) {
          value = encodeCase("ready");
        } else {
          value = encodeCase("blocked", {{"reason", which.reason}});
        }
      },
      readiness.value);
}

void from_json(const json& value, Readiness& readiness) {
  const auto [name, payload] = decodeCase(value, {"waiting", "notReady", "ready", "blocked"});
  if (name == "waiting") {
    readiness.value = Readiness::Waiting{};
  } else if (name == "notReady") {
    readiness.value = Readiness::NotReady{};
  } else if (name == "ready") {
    readiness.value = Readiness::Ready{};
  } else {
    readiness.value = Readiness::Blocked{getRequired<std::string>(payload, "reason")};
  }
}

void to_json(json& value, const RestartInfo& info) {
  value = {{"attempts", info.attempts}, {"paused", info.paused}};
  putOptional(value, "nextAttemptIn", info.nextAttemptIn);
}

void from_json(const json& value, RestartInfo& info) {
  info.attempts = getRequired<std::int64_t>(value, "attempts");
  info.nextAttemptIn = getOptional<Duration>(value, "nextAttemptIn");
  info.paused = getRequired<bool>(value, "paused");
}

void to_json(json& value, const ServiceSummary& summary) {
  value = std::string(serviceSummaryText(summary));
}

void from_json(const json& value, ServiceSummary& summary) {
  const std::string text = value.get<std::string>();
  const std::optional<ServiceSummary> parsed = serviceSummaryFromText(text);
  if (!parsed) {
    throw DecodeError("unknown service summary \"" + text + "\"");
  }
  summary = *parsed;
}

void to_json(json& value, const ServiceSnapshot& snapshot) {
  value = {{"id", snapshot.id},
           {"process", snapshot.process},
           {"health", snapshot.health},
           {"readiness", snapshot.readiness},
           {"restart", snapshot.restart},
           {"pendingRestart", snapshot.pendingRestart},
           {"removedFromConfig", snapshot.removedFromConfig},
           {"hasHealthCheck", snapshot.hasHealthCheck},
           {"restartPolicy", snapshot.restartPolicy},
           {"summary", snapshot.summary()},
           {"needsAttention", snapshot.needsAttention()}};
  putOptional(value, "runID", snapshot.runID);
  putOptional(value, "lastExit", snapshot.lastExit);
  putOptional(value, "rootProcess", snapshot.rootProcess);
}

void from_json(const json& value, ServiceSnapshot& snapshot) {
  // "summary" and "needsAttention" are derived: trusting a stored word over the fields would
  // let an old file show a state the service is not in.
  snapshot.id = getRequired<ServiceID>(value, "id");
  snapshot.runID = getOptional<RunID>(value, "runID");
  snapshot.process = getRequired<ProcessState>(value, "process");
  snapshot.health = getRequired<HealthState>(value, "health");
  snapshot.readiness = getRequired<Readiness>(value, "readiness");
  snapshot.restart = getRequired<RestartInfo>(value, "restart");
  snapshot.lastExit = getOptional<ExitStatus>(value, "lastExit");
  snapshot.pendingRestart = getRequired<bool>(value, "pendingRestart");
  snapshot.removedFromConfig = getRequired<bool>(value, "removedFromConfig");
  snapshot.hasHealthCheck = getRequired<bool>(value, "hasHealthCheck");
  snapshot.restartPolicy = getRequired<RestartPolicyKind>(value, "restartPolicy");
  snapshot.rootProcess = getOptional<ProcessBirth>(value, "rootProcess");
}

}  // namespace pierwick
