// The run book's eviction rules and the JSON of runs as engine snapshots and events carry them.
#include "core/actions/action_run.h"

#include <algorithm>

namespace pierwick {

ActionRunBook::ActionRunBook(std::int64_t completedLimit)
    : completedLimit_(std::max<std::int64_t>(completedLimit, 0)) {}

std::optional<ActionRun> ActionRunBook::run(const RunID& id) const {
  const auto found = std::ranges::find(runs_, id, &ActionRun::id);
  if (found == runs_.end()) {
    return std::nullopt;
  }
  return *found;
}

std::optional<ActionRun> ActionRunBook::runningRun(const ActionID& action) const {
  const auto found = std::ranges::find_if(
      runs_, [&](const ActionRun& run) { return run.action == action && run.state.isRunning(); });
  if (found == runs_.end()) {
    return std::nullopt;
  }
  return *found;
}

std::vector<ActionRun> ActionRunBook::runsOfApp(const AppID& app) const {
  std::vector<ActionRun> result;
  std::ranges::copy_if(runs_, std::back_inserter(result),
                       [&](const ActionRun& run) { return run.action.app == app; });
  return result;
}

std::vector<RunID> ActionRunBook::add(ActionRun run) {
  std::vector<RunID> removed;
  std::erase_if(runs_, [&](const ActionRun& kept) {
    if (kept.action == run.action && !kept.state.isRunning()) {
      removed.push_back(kept.id);
      return true;
    }
    return false;
  });
  runs_.push_back(std::move(run));
  return removed;
}

std::vector<RunID> ActionRunBook::finish(const RunID& id, ActionRunState state, Date endedAt,
                                         bool cancelledByUser) {
  const auto found = std::ranges::find(runs_, id, &ActionRun::id);
  if (found == runs_.end() || !found->state.isRunning()) {
    return {};
  }
  found->state = std::move(state);
  found->endedAt = endedAt;
  found->cancelledByUser = cancelledByUser;
  const AppID app = found->action.app;

  std::vector<const ActionRun*> ended;
  for (const ActionRun& run : runs_) {
    if (run.action.app == app && !run.state.isRunning()) {
      ended.push_back(&run);
    }
  }
  std::ranges::stable_sort(ended, [](const ActionRun* left, const ActionRun* right) {
    return left->endedAt.value_or(Date::min()) < right->endedAt.value_or(Date::min());
  });
  const auto keep = static_cast<std::size_t>(completedLimit_);
  if (ended.size() <= keep) {
    return {};
  }
  std::vector<RunID> evicted;
  for (std::size_t index = 0; index < ended.size() - keep; ++index) {
    evicted.push_back(ended[index]->id);
  }
  std::erase_if(runs_, [&](const ActionRun& run) {
    return std::ranges::find(evicted, run.id) != evicted.end();
  });
  return evicted;
}

std::vector<RunID> ActionRunBook::removeRuns(const AppID& app) {
  std::vector<RunID> removed;
  std::erase_if(runs_, [&](const ActionRun& run) {
    if (run.action.app == app) {
      removed.push_back(run.id);
      return true;
    }
    return false;
  });
  return removed;
}

void to_json(json& value, const ActionRunState& state) {
  std::visit(
      [&](const auto& item) {
        using Case = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Case, ActionRunState::Running>) {
          value = encodeCase("running");
        } else if constexpr (std::is_same_v<Case, ActionRunState::Succeeded>) {
          value = encodeCase("succeeded");
        } else if constexpr (std::is_same_v<Case, ActionRunState::Failed>) {
          value = encodeCase("failed", json{{"_0", item.code}});
        } else if constexpr (std::is_same_v<Case, ActionRunState::Signaled>) {
          value = encodeCase("signaled", json{{"_0", item.signal}});
        } else if constexpr (std::is_same_v<Case, ActionRunState::Cancelled>) {
          value = encodeCase("cancelled");
        } else if constexpr (std::is_same_v<Case, ActionRunState::TimedOut>) {
          value = encodeCase("timedOut");
        } else {
          value = encodeCase("launchFailed", json{{"_0", item.reason}});
        }
      },
      state.value);
}

void from_json(const json& value, ActionRunState& state) {
  const auto [name, payload] = decodeCase(value, {"running", "succeeded", "failed", "signaled",
                                                  "cancelled", "timedOut", "launchFailed"});
  if (name == "running") {
    state = ActionRunState::running();
  } else if (name == "succeeded") {
    state = ActionRunState::succeeded();
  } else if (name == "failed") {
    state = ActionRunState::failed(getRequired<std::int32_t>(payload, "_0"));
  } else if (name == "signaled") {
    state = ActionRunState::signaled(getRequired<std::int32_t>(payload, "_0"));
  } else if (name == "cancelled") {
    state = ActionRunState::cancelled();
  } else if (name == "timedOut") {
    state = ActionRunState::timedOut();
  } else {
    state = ActionRunState::launchFailed(getRequired<std::string>(payload, "_0"));
  }
}

void to_json(json& value, const ActionRun& run) {
  value = json::object();
  value["id"] = run.id;
  value["action"] = run.action;
  value["title"] = run.title;
  value["startedAt"] = run.startedAt;
  putOptional(value, "endedAt", run.endedAt);
  putOptional(value, "owner", run.owner);
  value["state"] = run.state;
  value["cancelledByUser"] = run.cancelledByUser;
}

void from_json(const json& value, ActionRun& run) {
  run.id = getRequired<RunID>(value, "id");
  run.action = getRequired<ActionID>(value, "action");
  run.title = getRequired<std::string>(value, "title");
  run.startedAt = getRequired<Date>(value, "startedAt");
  run.endedAt = getOptional<Date>(value, "endedAt");
  run.owner = getOptional<ProcessBirth>(value, "owner");
  run.state = getRequired<ActionRunState>(value, "state");
  run.cancelledByUser = getRequired<bool>(value, "cancelledByUser");
}

}  // namespace pierwick
