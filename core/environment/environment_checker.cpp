#include "core/environment/environment_checker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <set>

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include "core/base/cancellation.h"
#include "core/base/concurrent_map.h"
#include "core/environment/version_check.h"

namespace pierwick {
namespace {

constexpr int concurrentShells = 2;
constexpr std::string_view sandboxMissing =
    "Pierwick can't run apps from GitHub safely on this computer: its sandbox isn't working.";

struct WorkItem {
  std::string path;
  ProbeTarget target;
  std::vector<EnvTool> tools;
  EnvironmentMap environment;
};

// A plain coroutine with its arguments by value: nothing it reads lives in a lambda's captures.
// `stopped` is shared by the items of one check: once a run has been cancelled, the items that
// mapConcurrently starts after it give up at once instead of starting a shell nobody awaits.
asio::awaitable<ToolProbeOutcome> probeItem(ToolProbe probe, WorkItem item, bool refuse,
                                            std::optional<SandboxSpec> sandbox,
                                            std::shared_ptr<std::atomic<bool>> stopped) {
  if (stopped->load()) {
    throw asio::system_error(asio::error::operation_aborted);
  }
  if (refuse) {
    co_return ProbeFailed{std::string(sandboxMissing)};
  }
  std::exception_ptr failure;
  try {
    co_return co_await probe.run(std::move(item.tools), std::move(item.path), item.target.shellMode,
                                 std::move(item.environment), std::move(sandbox));
  } catch (...) {
    failure = std::current_exception();
  }
  if (isCancellation(failure)) {
    stopped->store(true);
  }
  std::rethrow_exception(failure);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The previous report's usable rows of a folder and shell mode: neither errors nor env rows.
std::vector<HealthRow> carriedRows(const EnvironmentReport& previous, const ProbeTarget& target) {
  const std::string prefix =
      "version:" + target.folder + ":" + std::string(text(target.shellMode)) + ":";
  std::vector<HealthRow> selected;
  for (const HealthRow& row : previous.rows) {
    if (row.kind == HealthRowKind::version && row.status != HealthStatus::error &&
        (row.id.starts_with(prefix) || contains(row.alsoFolders, target.folder))) {
      selected.push_back(row);
    }
  }
  return selected;
}

// Folds a row into an earlier one with the same finding, or appends it.
void merge(std::vector<HealthRow>& rows, HealthRow row) {
  for (HealthRow& earlier : rows) {
    if (earlier.source == row.source && earlier.tool == row.tool && earlier.status == row.status &&
        earlier.title == row.title) {
      if (earlier.folder != row.folder && !contains(earlier.alsoFolders, row.folder)) {
        earlier.alsoFolders.push_back(row.folder);
      }
      return;
    }
  }
  rows.push_back(std::move(row));
}

template <class Value>
const Value& entryOr(const std::map<EnvTool, Value>& map, EnvTool tool, const Value& fallback) {
  const auto found = map.find(tool);
  return found == map.end() ? fallback : found->second;
}

struct InstalledByTool {
  std::map<EnvTool, std::vector<InstalledVersion>> versions;
  std::map<EnvTool, std::vector<VersionManager>> managers;
};

// Once per tool that some target requires, not once per requirement.
InstalledByTool lookUpInstalled(const InstalledVersions& installed, const EnvironmentPlan& plan) {
  std::set<EnvTool> tools;
  for (const PlannedTarget& target : plan.targets) {
    for (const EnvTool tool : target.scanned.tools()) {
      tools.insert(tool);
    }
  }
  InstalledByTool found;
  for (const EnvTool tool : tools) {
    found.versions[tool] = installed.installed(tool);
    found.managers[tool] = installed.managers(tool);
  }
  return found;
}

// Appends the previous report's rows of a target whose shell did not finish; false when it had
// none to give.
bool carryOver(EnvironmentReport& report, const EnvironmentReport& previous,
               const ProbeTarget& target) {
  const std::vector<HealthRow> carried = carriedRows(previous, target);
  const std::size_t before = report.rows.size();
  for (const HealthRow& row : carried) {
    const bool known = std::any_of(report.rows.begin(), report.rows.begin() + before,
                                   [&](const HealthRow& made) { return made.id == row.id; });
    if (!known) {
      report.rows.push_back(row);
    }
  }
  return !carried.empty();
}

void addVersionRows(EnvironmentReport& report, const EnvironmentPlan& plan,
                    const std::vector<ToolProbeOutcome>& outcomes,
                    const std::optional<EnvironmentReport>& previous,
                    const InstalledByTool& found) {
  const std::vector<InstalledVersion> noVersions;
  const std::vector<VersionManager> noManagers;
  for (std::size_t index = 0; index < plan.targets.size() && index < outcomes.size(); ++index) {
    const PlannedTarget& target = plan.targets[index];
    const ToolProbeOutcome& outcome = outcomes[index];
    if (previous && !std::holds_alternative<ProbeFinished>(outcome) &&
        carryOver(report, *previous, target.target)) {
      report.stale = true;
      continue;
    }
    for (const ToolRequirement& requirement : target.scanned.requirements) {
      merge(report.rows,
            VersionCheck::row(requirement, target.target.folder, target.target.shellMode, outcome,
                              entryOr(found.versions, requirement.tool, noVersions),
                              entryOr(found.managers, requirement.tool, noManagers)));
    }
  }
}

}  // namespace

EnvironmentPlan EnvironmentChecker::plan(const EnvironmentInputs& inputs) const {
  return EnvironmentPlan::make(inputs, installed);
}

asio::awaitable<EnvironmentReport> EnvironmentChecker::check(
    EnvironmentInputs inputs, std::optional<EnvironmentReport> previous) const {
  const EnvironmentPlan planned = plan(inputs);
  if (previous && previous->inputsHash == planned.inputsHash && !previous->stale) {
    co_return std::move(*previous);
  }

  std::vector<WorkItem> items;
  for (const PlannedTarget& target : planned.targets) {
    items.push_back(WorkItem{inputs.directory(target.target.folder), target.target,
                             target.scanned.tools(), inputs.probeEnvironment(target.target)});
  }
  const bool refuse = inputs.origin == AppOrigin::github && !inputs.sandbox;
  const std::optional<SandboxSpec> sandbox = inputs.sandbox;
  const ToolProbe shellProbe = probe;
  const auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto transform = [shellProbe, refuse, sandbox, stopped](WorkItem& item) {
    return probeItem(shellProbe, item, refuse, sandbox, stopped);
  };
  const std::size_t expected = items.size();
  std::vector<ToolProbeOutcome> outcomes =
      co_await mapConcurrently(std::move(items), std::move(transform), concurrentShells);
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (outcomes.size() != expected || cancellation.cancelled() != asio::cancellation_type::none) {
    throw asio::system_error(asio::error::operation_aborted);
  }

  EnvironmentReport report;
  const InstalledByTool found =
      inputs.origin == AppOrigin::local ? lookUpInstalled(installed, planned) : InstalledByTool{};
  addVersionRows(report, planned, outcomes, previous, found);
  for (const PlannedEnvFile& envFile : planned.envResults) {
    if (std::optional<HealthRow> row = EnvTemplateCheck::row(envFile.target.path, envFile.result)) {
      report.rows.push_back(std::move(*row));
    }
  }
  for (const ProbeTarget& target : inputs.targets) {
    for (const std::string& service : target.services) {
      report.serviceFolders.try_emplace(service, target.folder);
    }
  }
  report.checkedAt = now();
  report.inputsHash = planned.inputsHash;
  co_return report;
}

}  // namespace pierwick
