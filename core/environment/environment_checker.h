// EnvironmentChecker: one app's EnvironmentInputs into an EnvironmentReport. The last report is
// returned untouched while its inputs hash still fits and it is not stale; otherwise the login
// shell of each probe target says which tools it finds (two shells at a time), every requirement
// becomes a row, rows that say the same of several folders fold into one, and each env file adds
// its row. A folder whose shell run timed out or failed keeps its last known rows, and the report
// is then marked stale so that the next check asks the shell again.
#pragma once

#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/base/json_fwd.h"
#include "core/environment/environment_plan.h"
#include "core/environment/environment_report.h"
#include "core/environment/tool_probe.h"

namespace pierwick {

struct EnvironmentChecker {
  ToolProbe probe;
  InstalledVersions installed;
  std::function<Date()> now;  // the clock of checkedAt; callable from any task

  EnvironmentPlan plan(const EnvironmentInputs& inputs) const;
  // Never fails. Cancelling the caller stops the running shells as a time-out would and throws
  // the cancellation; no half report is returned.
  asio::awaitable<EnvironmentReport> check(EnvironmentInputs inputs,
                                           std::optional<EnvironmentReport> previous) const;
};

}  // namespace pierwick
