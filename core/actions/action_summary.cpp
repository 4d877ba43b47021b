// Summaries and reviews of actions, built from the catalogue, the resolver and stored approvals.
#include "core/actions/action_summary.h"

#include <array>

#include "core/config/action_validation.h"

namespace pierwick {
namespace {

constexpr std::array<std::pair<ActionKindLabel, std::string_view>, 3> kindLabelNames = {{
    {ActionKindLabel::command, "command"},
    {ActionKindLabel::url, "url"},
    {ActionKindLabel::path, "path"},
}};

constexpr std::array<std::pair<ActionTrustState, std::string_view>, 5> trustStateNames = {{
    {ActionTrustState::trusted, "trusted"},
    {ActionTrustState::notReviewed, "notReviewed"},
    {ActionTrustState::reviewRequired, "reviewRequired"},
    {ActionTrustState::editedOutside, "editedOutside"},
    {ActionTrustState::notRequired, "notRequired"},
}};

template <class Enum, std::size_t Count>
Enum parseName(const std::array<std::pair<Enum, std::string_view>, Count>& names,
               const std::string& name) {
  for (const auto& [value, text] : names) {
    if (text == name) {
      return value;
    }
  }
  throw DecodeError("unknown value \"" + name + "\"");
}

}  // namespace

std::string_view text(ActionKindLabel label) {
  return kindLabelNames[static_cast<std::size_t>(label)].second;
}

std::string_view text(ActionTrustState state) {
  return trustStateNames[static_cast<std::size_t>(state)].second;
}

ActionTrustState trustState(const QuickAction& action,
                            const std::optional<ActionFingerprint>& current,
                            const std::map<std::string, ActionTrustRecord>& approvals) {
  if (!current) {
    return ActionTrustState::notRequired;
  }
  switch (action.id.source) {
    case ActionSource::config: {
      const auto stored = approvals.find(action.id.name);
      if (stored == approvals.end()) {
        return ActionTrustState::notReviewed;
      }
      return stored->second.fingerprint == *current ? ActionTrustState::trusted
                                                    : ActionTrustState::reviewRequired;
    }
    case ActionSource::personal:
      return action.approved == current ? ActionTrustState::trusted
                                        : ActionTrustState::editedOutside;
    case ActionSource::install:
      return ActionTrustState::notReviewed;
  }
  return ActionTrustState::notReviewed;
}

std::vector<ActionSummary> ActionSummary::summarize(
    const std::vector<QuickAction>& catalog, const ActionContext& context,
    const std::map<std::string, ActionTrustRecord>& approvals) {
  const AppConfig* config = context.config ? &*context.config : nullptr;
  std::vector<ActionSummary> summaries;
  for (const QuickAction& action : catalog) {
    ActionSummary summary;
    summary.id = action.id;
    summary.title = action.title;
    summary.needs = action.needs;
    summary.confirm = action.confirm;
    summary.timeout = action.timeout;
    summary.shadowed = action.shadowed;
    if (const auto* open = std::get_if<ActionOpen>(&action.kind)) {
      const bool isAddress = !std::holds_alternative<ActionValidation::NotWebAddress>(
          ActionValidation::urlScheme(open->target));
      summary.kindLabel = isAddress ? ActionKindLabel::url : ActionKindLabel::path;
      summary.display = open->target;
    } else {
      const auto& command = std::get<ActionCommand>(action.kind);
      summary.kindLabel = ActionKindLabel::command;
      summary.fingerprint = ActionInputs::of(command, config, context.defaultShell).fingerprint();
      summary.display = command.run;
    }
    const auto resolved = ActionResolver::resolve(action, context);
    if (const auto* failure = std::get_if<ActionUnavailable>(&resolved)) {
      summary.unavailable = failure->message;
    } else if (const auto* target = std::get_if<OpenTarget>(&std::get<ResolvedAction>(resolved))) {
      if (const auto* url = std::get_if<OpenURL>(target)) {
        summary.display = url->url;
      } else {
        summary.display = std::get<OpenFile>(*target).path.string();
      }
    }
    summary.trust = trustState(action, summary.fingerprint, approvals);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

ActionReview ActionReview::of(const QuickAction& action, const AppConfig* config,
                              ShellMode defaultShell,
                              const std::optional<ActionTrustRecord>& stored) {
  const auto* command = std::get_if<ActionCommand>(&action.kind);
  if (command == nullptr) {
    throw PierwickError(PierwickError::Code::invalidArgument, "open actions need no approval",
                        {{"action", action.id.name}});
  }
  ActionReview review;
  review.id = action.id;
  review.title = action.title;
  review.inputs = ActionInputs::of(*command, config, defaultShell);
  review.fingerprint = review.inputs.fingerprint();
  review.inheritedEnvKeys = ActionInputs::inheritedEnvKeys(*command, config);
  if (action.id.source == ActionSource::config && stored) {
    review.previous = stored->inputs;
  }
  const std::vector<ReviewEntry> earlier =
      review.previous ? review.previous->entries() : std::vector<ReviewEntry>{};
  review.changes = TrustChange::diff(earlier, review.inputs.entries());
  review.editedOutside =
      action.id.source == ActionSource::personal && action.approved != review.fingerprint;
  return review;
}

void ActionReview::requireReviewed(const ActionFingerprint& reviewed) const {
  if (reviewed != fingerprint) {
    throw PierwickError(PierwickError::Code::actionChanged,
                        "the action changed since it was reviewed; review it again",
                        {{"current", fingerprint.hex}});
  }
}

void to_json(json& value, ActionKindLabel label) { value = std::string(text(label)); }

void from_json(const json& value, ActionKindLabel& label) {
  label = parseName(kindLabelNames, value.get<std::string>());
}

void to_json(json& value, ActionTrustState state) { value = std::string(text(state)); }

void from_json(const json& value, ActionTrustState& state) {
  state = parseName(trustStateNames, value.get<std::string>());
}

void to_json(json& value, const ActionSummary& summary) {
  value = json::object();
  value["id"] = summary.id;
  value["title"] = summary.title;
  value["kindLabel"] = summary.kindLabel;
  value["display"] = summary.display;
  value["needs"] = summary.needs;
  putOptional(value, "confirm", summary.confirm);
  putOptional(value, "timeout", summary.timeout);
  value["trust"] = summary.trust;
  putOptional(value, "fingerprint", summary.fingerprint);
  putOptional(value, "unavailable", summary.unavailable);
  value["shadowed"] = summary.shadowed;
}

void from_json(const json& value, ActionSummary& summary) {
  summary.id = getRequired<ActionID>(value, "id");
  summary.title = getRequired<std::string>(value, "title");
  summary.kindLabel = getRequired<ActionKindLabel>(value, "kindLabel");
  summary.display = getRequired<std::string>(value, "display");
  summary.needs = getRequired<std::vector<std::string>>(value, "needs");
  summary.confirm = getOptional<ConfirmPolicy>(value, "confirm");
  summary.timeout = getOptional<Duration>(value, "timeout");
  summary.trust = getRequired<ActionTrustState>(value, "trust");
  summary.fingerprint = getOptional<ActionFingerprint>(value, "fingerprint");
  summary.unavailable = getOptional<std::string>(value, "unavailable");
  summary.shadowed = getRequired<bool>(value, "shadowed");
}

}  // namespace pierwick
