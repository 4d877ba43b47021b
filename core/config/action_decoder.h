// The readers of the actions section. Problems of an action stay with that action: each action
// is read with a context of its own, its sentences go into its `problems` and the issues into
// the configuration's action issues, so a broken action never makes the configuration unusable.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/decode_context.h"

namespace pierwick {

struct DecodedActions {
  std::vector<ActionConfig> actions;
  std::vector<ConfigIssue> issues;
};

DecodedActions decodeActions(const ConfigNode& node, const std::set<std::string>& serviceNames,
                             ShellMode defaultShell);
// The action, and whether its kind was settled (exactly one of run and open, read cleanly).
std::pair<ActionConfig, bool> decodeAction(const ConfigEntry& entry, DecodeContext& context);

}  // namespace pierwick
