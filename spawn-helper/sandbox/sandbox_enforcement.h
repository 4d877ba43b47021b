// Applying a sandbox profile to the calling process, right before it executes the sandboxed
// program: the one call the spawn helper makes. In this order:
//   1. read the profile's file rules (profile_rules.h);
//   2. enter a private mount namespace (inside a user namespace that maps the user to itself,
//      unless the caller is root) with new empty /tmp, /var/tmp and /run/user/<uid>, the app's
//      own places there mounted back, and the Docker socket covered: Landlock cannot stop a
//      connect() to a path socket, so sockets the app must not reach are taken out of its view;
//   3. turn the rules into Landlock rules, which only ever allow: where a deny lies inside an
//      allowed folder, the folder's other entries are allowed one by one, down along the denied
//      path, as the file system stands now;
//   4. set no-new-privileges and restrict the process with the Landlock ruleset, with signals and
//      abstract Unix sockets scoped to the sandbox where the kernel can.
// Single-threaded, no allocation after a failure matters, no engine code.
#pragma once

#include <string>
#include <string_view>

namespace pierwick::sandbox {

// Applies `profileText`. Returns "" when every step held, otherwise a sentence saying what could
// not be applied; the process may then be half confined and must not run the program.
std::string applySandboxProfile(std::string_view profileText);

// What this kernel lets the helper do, for the self-check and diagnostics.
struct SandboxSupportReport {
  int landlockABI = 0;          // 0: no Landlock
  bool mountNamespace = false;  // a private mount namespace could be entered
};
// Probes in a short-lived child process, so the caller stays as it was.
SandboxSupportReport probeSandboxSupport();

}  // namespace pierwick::sandbox
