// ActionSummary: what the UI shows of one action (its name, what it runs or opens, whether it
// may run without a review, why it cannot be used now); ActionReview: what the approval sheet
// shows of one command action before the user approves exactly those inputs. Approvals of
// configuration actions come from the approval store, those of personal actions are stored with
// them; the trust state hides the difference.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/actions/action_catalog.h"
#include "core/actions/action_resolver.h"
#include "core/trust/action_trust_store.h"
#include "core/trust/review_entry.h"

namespace pierwick {

enum class ActionKindLabel { command, url, path };

enum class ActionTrustState { trusted, notReviewed, reviewRequired, editedOutside, notRequired };

std::string_view text(ActionKindLabel label);
std::string_view text(ActionTrustState state);

struct ActionSummary {
  ActionID id;
  std::string title;
  ActionKindLabel kindLabel = ActionKindLabel::command;
  std::string display;  // the command as written, or the target (resolved when it resolves)
  std::vector<std::string> needs;
  std::optional<ConfirmPolicy> confirm;
  std::optional<Duration> timeout;
  ActionTrustState trust = ActionTrustState::notRequired;
  std::optional<ActionFingerprint> fingerprint;  // of the command's current inputs
  std::optional<std::string> unavailable;        // why it cannot be used now
  bool shadowed = false;

  // One per catalogue entry, in catalogue order. `approvals` are the app's records of the
  // action approval store, by action name. Never fails.
  static std::vector<ActionSummary> summarize(
      const std::vector<QuickAction>& catalog, const ActionContext& context,
      const std::map<std::string, ActionTrustRecord>& approvals);
  bool operator==(const ActionSummary&) const = default;
};

// Whether `action`, whose current inputs have `current` (none for an open action), may run
// without a review.
ActionTrustState trustState(const QuickAction& action,
                            const std::optional<ActionFingerprint>& current,
                            const std::map<std::string, ActionTrustRecord>& approvals);

struct ActionReview {
  ActionID id;
  std::string title;
  ActionInputs inputs;
  ActionFingerprint fingerprint;  // the value the user approves
  std::set<std::string> inheritedEnvKeys;
  std::optional<ActionInputs> previous;  // a configuration action's approved inputs
  std::vector<TrustChange> changes;      // from `previous` (or nothing) to `inputs`
  bool editedOutside = false;            // a personal action's approval is missing or stale

  // `stored` is the approval store's record of a configuration action. Throws PierwickError
  // invalidArgument ("open actions need no approval", detail "action") for an open action.
  static ActionReview of(const QuickAction& action, const AppConfig* config, ShellMode defaultShell,
                         const std::optional<ActionTrustRecord>& stored);
  // Throws PierwickError actionChanged ("the action changed since it was reviewed; review it
  // again", detail "current") unless the user reviewed these very inputs.
  void requireReviewed(const ActionFingerprint& reviewed) const;
  bool operator==(const ActionReview&) const = default;
};

void to_json(json& value, ActionKindLabel label);
void from_json(const json& value, ActionKindLabel& label);
void to_json(json& value, ActionTrustState state);
void from_json(const json& value, ActionTrustState& state);
void to_json(json& value, const ActionSummary& summary);
void from_json(const json& value, ActionSummary& summary);

}  // namespace pierwick
