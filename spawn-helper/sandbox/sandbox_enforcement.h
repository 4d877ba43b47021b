// The last layer of a sandbox, applied by the spawn helper's second stage inside the view that
// bubblewrap built (sandbox_view.h), right before it executes the program:
//   1. the profile's file rules become Landlock rules, which only ever allow: where a deny lies
//      inside an allowed folder, the folder's other entries are allowed one by one, down along
//      the denied path, as the view stands now; the view's private folders that hold nothing
//      the rules close are opened whole;
//   2. signals and abstract Unix sockets are scoped to the sandbox where the kernel can (ABI 6);
//   3. no new privileges, and no capability may be left.
// Single-threaded, no engine code.
#pragma once

#include <string>
#include <vector>

#include "spawn-helper/sandbox/profile_rules.h"
#include "spawn-helper/sandbox/sandbox_view.h"

namespace pierwick::sandbox {

// Confines the calling process. Returns "" when every step held, otherwise a sentence saying
// what could not be applied; the process may then be half confined and must not run the program.
std::string confineInsideView(const ProfileRules& rules,
                              const std::vector<WholeFolder>& wholeFolders);

// What this machine lets the helper do, for diagnostics and the tests.
struct SandboxSupportReport {
  int landlockABI = 0;    // 0: no Landlock
  bool viewable = false;  // bubblewrap could build a view
};
// Probes in short-lived child processes, so the caller stays as it was.
SandboxSupportReport probeSandboxSupport();

// Where bubblewrap is: a fixed path, never looked up along a PATH the program may have chosen.
inline constexpr const char* bubblewrapProgram = "/usr/bin/bwrap";

}  // namespace pierwick::sandbox
