// ActionCatalog: an app's actions as one ordered list, from its configuration and the user's
// personal actions, which take the place of configuration actions of the same name. Every
// consumer of actions (resolution, summaries, reviews, the engine's lookup) works from it.
// ActionExitCode and ActionOutcomeRecord: how the outcome of one action request is reported
// outside the program, as a process exit status and a JSON record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/actions/action_run.h"
#include "core/actions/local_action.h"
#include "core/base/pierwick_error.h"
#include "core/config/action_config.h"
#include "core/config/app_config.h"
#include "core/trust/fingerprint.h"

namespace pierwick {

struct QuickAction {
  ActionID id;
  std::string title;  // the name when the action has no title
  ActionKind kind = ActionOpen{};
  std::vector<std::string> needs;
  std::optional<ConfirmPolicy> confirm;
  std::optional<Duration> timeout;
  std::vector<std::string> problems;  // empty when the action is valid
  bool shadowed = false;              // a configuration action hidden by a personal one
  // A personal action's own approval; configuration actions keep theirs in the approval store.
  std::optional<ActionFingerprint> approved;
  bool operator==(const QuickAction&) const = default;
};

struct ActionCatalog {
  // The configuration actions not shadowed, then the personal actions, then the shadowed
  // configuration actions, each group in its own order. Never fails: invalid actions are listed
  // with their problems.
  static std::vector<QuickAction> build(const AppID& app, const AppConfig* config,
                                        const std::vector<LocalAction>& personal);
  // The entry with exactly this ID; PierwickError notFound ("no personal action named x",
  // detail "action") otherwise.
  static const QuickAction& find(const std::vector<QuickAction>& catalog, const ActionID& id);
};

namespace ActionExitCode {
inline constexpr std::int32_t usage = 64;
inline constexpr std::int32_t unavailable = 69;
inline constexpr std::int32_t tryAgain = 75;
inline constexpr std::int32_t notPermitted = 77;
inline constexpr std::int32_t timedOut = 124;
inline constexpr std::int32_t launchFailed = 127;
inline constexpr std::int32_t cancelled = 130;

std::int32_t forState(const ActionRunState& state);
std::int32_t forError(PierwickError::Code code);
}  // namespace ActionExitCode

struct ActionOutcomeRecord {
  std::string outcome;  // a state's case name, or "refused"
  std::optional<std::int32_t> exitCode;
  std::optional<std::int32_t> signal;
  std::int32_t code = 1;
  std::optional<std::string> message;

  static ActionOutcomeRecord of(const ActionRunState& state);
  static ActionOutcomeRecord refused(const PierwickError& error);
  bool operator==(const ActionOutcomeRecord&) const = default;
};

void to_json(json& value, const ActionOutcomeRecord& record);
void from_json(const json& value, ActionOutcomeRecord& record);

}  // namespace pierwick
