// Merging configuration and personal actions, and the outcome codes of action requests.
#include "core/actions/action_catalog.h"

#include <algorithm>
#include <set>

#include "core/config/action_validation.h"

namespace pierwick {

std::vector<QuickAction> ActionCatalog::build(const AppID& app, const AppConfig* config,
                                              const std::vector<LocalAction>& personal) {
  std::set<std::string> serviceNames;
  if (config != nullptr) {
    for (const ServiceConfig& service : config->services) {
      serviceNames.insert(service.name);
    }
  }
  const auto hasPersonal = [&](const std::string& name) {
    return std::ranges::find(personal, name, &LocalAction::name) != personal.end();
  };

  std::vector<QuickAction> visible;
  std::vector<QuickAction> shadowed;
  if (config != nullptr) {
    for (const ActionConfig& action : config->actions) {
      QuickAction entry{ActionID{app, ActionSource::config, action.name},
                        action.title.value_or(action.name),
                        action.kind,
                        action.needs,
                        action.confirm,
                        action.timeout,
                        action.problems,
                        hasPersonal(action.name),
                        std::nullopt};
      (entry.shadowed ? shadowed : visible).push_back(std::move(entry));
    }
  }
  for (const LocalAction& action : personal) {
    std::optional<ActionKind> kind = action.kind;
    visible.push_back(QuickAction{ActionID{app, ActionSource::personal, action.name},
                                  action.title.value_or(action.name), action.kind, action.needs,
                                  action.confirm, action.timeout,
                                  ActionValidation::validate(action.name, kind, action.needs,
                                                             serviceNames, config == nullptr),
                                  false, action.approved});
  }
  std::ranges::move(shadowed, std::back_inserter(visible));
  return visible;
}

const QuickAction& ActionCatalog::find(const std::vector<QuickAction>& catalog,
                                       const ActionID& id) {
  const auto found = std::ranges::find(catalog, id, &QuickAction::id);
  if (found == catalog.end()) {
    throw PierwickError(PierwickError::Code::notFound,
                        "no " + std::string(text(id.source)) + " action named " + id.name,
                        {{"action", id.name}});
  }
  return *found;
}

std::int32_t ActionExitCode::forState(const ActionRunState& state) {
  return ActionOutcomeRecord::of(state).code;
}

std::int32_t ActionExitCode::forError(PierwickError::Code code) {
  using Code = PierwickError::Code;
  switch (code) {
    case Code::notFound:
    case Code::invalidArgument:
      return usage;
    case Code::untrusted:
    case Code::notPermitted:
      return notPermitted;
    case Code::invalidConfig:
    case Code::archived:
    case Code::notRunnable:
    case Code::folderMissing:
    case Code::alreadyRunning:
    case Code::needsNotReady:
    case Code::actionUnavailable:
      return unavailable;
    case Code::actionChanged:
      return tryAgain;
    case Code::dependencyFailed:
    case Code::alreadyStopping:
    case Code::ioError:
    case Code::runningElsewhere:
    case Code::portConflict:
    case Code::configChanged:
    case Code::dockerUnavailable:
    case Code::domainConflict:
    case Code::cleanupInProgress:
    case Code::appRunning:
    case Code::sandboxUnavailable:
    case Code::busy:
      return 1;
  }
  return 1;
}

ActionOutcomeRecord ActionOutcomeRecord::of(const ActionRunState& state) {
  return std::visit(
      [](const auto& item) -> ActionOutcomeRecord {
        using Case = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Case, ActionRunState::Running>) {
          return {"running", std::nullopt, std::nullopt, 1, std::nullopt};
        } else if constexpr (std::is_same_v<Case, ActionRunState::Succeeded>) {
          return {"succeeded", 0, std::nullopt, 0, std::nullopt};
        } else if constexpr (std::is_same_v<Case, ActionRunState::Failed>) {
          return {"failed", item.code, std::nullopt, item.code, std::nullopt};
        } else if constexpr (std::is_same_v<Case, ActionRunState::Signaled>) {
          return {"signaled", std::nullopt, item.signal, 128 + item.signal, std::nullopt};
        } else if constexpr (std::is_same_v<Case, ActionRunState::Cancelled>) {
          return {"cancelled", std::nullopt, std::nullopt, ActionExitCode::cancelled, std::nullopt};
        } else if constexpr (std::is_same_v<Case, ActionRunState::TimedOut>) {
          return {"timedOut", std::nullopt, std::nullopt, ActionExitCode::timedOut, std::nullopt};
        } else {
          return {"launchFailed", std::nullopt, std::nullopt, ActionExitCode::launchFailed,
                  item.reason};
        }
      },
      state.value);
}

ActionOutcomeRecord ActionOutcomeRecord::refused(const PierwickError& error) {
  return {"refused", std::nullopt, std::nullopt, ActionExitCode::forError(error.code()),
          error.message()};
}

void to_json(json& value, const ActionOutcomeRecord& record) {
  value = json::object();
  value["outcome"] = record.outcome;
  putOptional(value, "exitCode", record.exitCode);
  putOptional(value, "signal", record.signal);
  value["code"] = record.code;
  putOptional(value, "message", record.message);
}

void from_json(const json& value, ActionOutcomeRecord& record) {
  record.outcome = getRequired<std::string>(value, "outcome");
  record.exitCode = getOptional<std::int32_t>(value, "exitCode");
  record.signal = getOptional<std::int32_t>(value, "signal");
  record.code = getRequired<std::int32_t>(value, "code");
  record.message = getOptional<std::string>(value, "message");
}

}  // namespace pierwick
