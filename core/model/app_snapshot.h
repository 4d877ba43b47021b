// AppSnapshot: the engine's published view of one app, always sent whole (appAdded, appUpdated,
// EngineSnapshot.apps). Its JSON decoding is lenient: records that lack the later members, or
// carry lists this version cannot read, still decode (table in app_snapshot.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/actions/action_run.h"
#include "core/actions/action_summary.h"
#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/config/app_config.h"
#include "core/config/config_diff.h"
#include "core/detect/stack_chip.h"
#include "core/domains/port_warnings.h"
#include "core/domains/route_plan.h"
#include "core/git/worktree_presence.h"
#include "core/model/registered_app.h"
#include "core/model/service_info.h"
#include "core/model/trust_status.h"
#include "core/runner/service_snapshot.h"

namespace pierwick {

struct AppSnapshot {
  AppID id;
  std::string name;
  std::optional<std::string> description;
  std::string projectPath;
  std::optional<ConfigLocation> configLocation;  // none: a library-only entry
  TrustStatus trust = TrustStatus::notReviewed;
  std::vector<ConfigIssue> configIssues;
  std::optional<ConfigDiff> pendingDiff;
  std::vector<ServiceSnapshot> services;  // in the app's service order
  bool needsAttention = false;
  std::map<std::string, ServiceInfo> serviceInfo;  // empty when no configuration is in force
  std::vector<StackChip> stack;
  std::optional<std::string> gitBranch;
  std::optional<AppDomainState> domains;
  bool autostart = false;
  bool archived = false;
  bool folderMissing = false;
  std::vector<ActionSummary> actions;
  std::vector<ConfigIssue> actionIssues;
  std::vector<ActionRun> actionRuns;
  std::optional<WorktreeLink> worktree;
  std::optional<std::int64_t> worktreeOffset;
  std::optional<WorktreePresence> worktreePresence;
  std::optional<std::string> worktreeBlocker;  // why a worktree app cannot start
  std::vector<PortWarning> portWarnings;
  bool orphanedWorktree = false;
  std::optional<AppID> trustInheritedFrom;

  bool isLibraryOnly() const { return !configLocation; }
  bool operator==(const AppSnapshot&) const = default;
};

void to_json(json& value, const AppSnapshot& snapshot);
void from_json(const json& value, AppSnapshot& snapshot);

}  // namespace pierwick
