// ActionRun: the record of one execution of an action's command, from its start to its end
// state; ActionRunBook: the engine's recent runs of every app. The book keeps every running run
// and, per app, only the most recently ended ones, and for each action only the runs that ended
// since it was last started. It lives in the engine's actor and is never persisted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/config/action_config.h"
#include "core/platform/process_table.h"

namespace pierwick {

struct ActionRunState {
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Succeeded {
    bool operator==(const Succeeded&) const = default;
  };
  struct Failed {
    std::int32_t code;
    bool operator==(const Failed&) const = default;
  };
  struct Signaled {
    std::int32_t signal;
    bool operator==(const Signaled&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  struct LaunchFailed {
    std::string reason;
    bool operator==(const LaunchFailed&) const = default;
  };

  std::variant<Running, Succeeded, Failed, Signaled, Cancelled, TimedOut, LaunchFailed> value;

  static ActionRunState running() { return {Running{}}; }
  static ActionRunState succeeded() { return {Succeeded{}}; }
  static ActionRunState failed(std::int32_t code) { return {Failed{code}}; }
  static ActionRunState signaled(std::int32_t signal) { return {Signaled{signal}}; }
  static ActionRunState cancelled() { return {Cancelled{}}; }
  static ActionRunState timedOut() { return {TimedOut{}}; }
  static ActionRunState launchFailed(std::string reason) {
    return {LaunchFailed{std::move(reason)}};
  }

  // Every other state is final: a run leaves running once.
  bool isRunning() const { return std::holds_alternative<Running>(value); }
  bool operator==(const ActionRunState&) const = default;
};

struct ActionRun {
  RunID id;
  ActionID action;
  std::string title;
  Date startedAt;
  std::optional<Date> endedAt;
  std::optional<ProcessBirth> owner;  // the program process that started the run
  ActionRunState state;
  bool cancelledByUser = false;
  bool operator==(const ActionRun&) const = default;
};

class ActionRunBook {
public:
  // `completedLimit`: ended runs kept per app; below 0 reads as 0.
  explicit ActionRunBook(std::int64_t completedLimit);

  std::int64_t completedLimit() const { return completedLimit_; }
  const std::vector<ActionRun>& runs() const { return runs_; }

  std::optional<ActionRun> run(const RunID& id) const;
  // The action's run that is still running, if any: an action runs once at a time.
  std::optional<ActionRun> runningRun(const ActionID& action) const;
  std::vector<ActionRun> runsOfApp(const AppID& app) const;

  // Appends `run` after dropping the ended runs of the same action; their IDs, in book order.
  std::vector<RunID> add(ActionRun run);
  // Ends a running run and evicts its app's oldest ended runs beyond the limit (an equal end
  // date evicts the run added first); the evicted IDs, oldest first. An unknown or already
  // ended run changes nothing.
  std::vector<RunID> finish(const RunID& id, ActionRunState state, Date endedAt,
                            bool cancelledByUser);
  // Every run of the app, whatever its state; their IDs in book order.
  std::vector<RunID> removeRuns(const AppID& app);

private:
  std::int64_t completedLimit_;
  std::vector<ActionRun> runs_;  // oldest start first
};

void to_json(json& value, const ActionRunState& state);
void from_json(const json& value, ActionRunState& state);
void to_json(json& value, const ActionRun& run);
void from_json(const json& value, ActionRun& run);

}  // namespace pierwick
