// SandboxView: the file system a sandboxed program sees, computed from a profile's file rules and
// built by bubblewrap before Landlock is applied inside it. Landlock refuses reads and writes of
// closed files, but not what it cannot see: connect() to a Unix socket, chmod, stat, inotify,
// or a working folder kept open across the mounts. So closed places are not refused in the view
// but absent: every folder the rules close for reading becomes an empty private folder (a
// tmpfs), and the places the rules open inside it are mounted back from the real system,
// read-only when nothing in them may be changed. The places every sandbox hides whatever its
// profile says are one table in sandbox_view.cpp.
//
// The view is planned before bubblewrap runs, from the real file system as it stands then;
// Landlock (sandbox_enforcement.h) then refines it inside, with the same rules.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "spawn-helper/sandbox/profile_rules.h"

namespace pierwick::sandbox {

// One mount of the view, in the order they are made: a folder before the places inside it.
struct ViewMount {
  enum class Kind { privateFolder, bindBack, readOnlyBindBack };
  Kind kind = Kind::privateFolder;
  std::string path;
  bool directory = true;
  unsigned mode = 0;  // of a private folder
  bool operator==(const ViewMount&) const = default;
};

// A folder of the view that Landlock may open as a whole for one kind of access: a private
// folder holds nothing of the real system but places mounted back, which may then be open to
// the same access all the way down, so the program can also make new entries directly in it.
struct WholeFolder {
  std::string path;
  bool read = false;
  bool write = false;
  bool operator==(const WholeFolder&) const = default;
};

class SandboxView {
public:
  // Plans the view of `rules` for the user `uid` on the file system as it stands now.
  static SandboxView plan(const ProfileRules& rules, uid_t uid);

  const std::vector<ViewMount>& mounts() const { return mounts_; }
  const std::vector<WholeFolder>& wholeFolders() const { return wholeFolders_; }

  // bubblewrap's options that build the view in new user, mount, IPC and PID namespaces, with
  // no capabilities left, up to (not including) the "--" before the command.
  std::vector<std::string> bubblewrapOptions() const;

private:
  std::vector<ViewMount> mounts_;
  std::vector<WholeFolder> wholeFolders_;
};

// Whether every path at or below `folder` gets the same answer for `access`.
bool isUniform(const ProfileRules& rules, const std::string& folder, AccessClass access);

}  // namespace pierwick::sandbox
