// WorktreeReference: resolves "<project>@<label>", a project's name and a worktree label, to the
// folder of one worktree copy. Names and labels compare case-insensitively on the reference's
// side; a project is known by its name, its name as a domain label, or its folder's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/identifiers.h"

namespace pierwick {

// One app as the reference sees it, made by the caller from the engine's snapshot.
struct WorktreeReferenceApp {
  struct Link {
    AppID parent;
    std::string label;
    bool operator==(const Link&) const = default;
  };

  AppID id;
  std::string name;
  std::string projectPath;
  std::optional<Link> worktree;  // present for a worktree copy
  bool operator==(const WorktreeReferenceApp&) const = default;
};

namespace WorktreeReference {

// The project folders of the copies `reference` names, in the apps' order. The project name is
// everything before the last "@"; no "@", or an empty name or label, names nothing.
std::vector<std::string> matches(std::string_view reference,
                                 const std::vector<WorktreeReferenceApp>& apps);
// The one folder when exactly one copy matches.
std::optional<std::string> resolve(std::string_view reference,
                                   const std::vector<WorktreeReferenceApp>& apps);

}  // namespace WorktreeReference
}  // namespace pierwick
