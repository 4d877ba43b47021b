// StageHandover: what the spawn helper hands its second stage, which runs inside the view that
// bubblewrap builds (sandbox_view.h). The second stage cannot read the profile's file (it lies in
// a hidden place) and must not inherit the program's environment through bubblewrap, whose
// loader would honour LD_PRELOAD and the like before any sandbox exists. So everything travels
// in one memory file: nothing of it is on a command line other users can read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spawn-helper/sandbox/sandbox_view.h"

namespace pierwick::sandbox {

struct StageHandover {
  std::string workingFolder;  // re-entered by path inside the view
  dev_t workingDevice = 0;    // the folder it must lead to there
  ino_t workingInode = 0;
  std::string profile;
  std::vector<WholeFolder> wholeFolders;
  std::vector<std::string> environment;  // "NAME=value", set only at the program's exec

  // A memory file holding the handover, open without close-on-exec, or -1 with errno set.
  int writeToMemoryFile() const;
  // The handover in descriptor `fd`, or nothing when it cannot be read or makes no sense.
  static std::optional<StageHandover> read(int fd);
};

// The text of the regular file or memory file open on `fd`, read from its start, or nothing when
// it is not a regular file, cannot be read, or holds more than `limit` bytes. Never blocks on a
// FIFO or a device.
std::optional<std::string> regularFileText(int fd, std::size_t limit);

// The entries of an environment block ("NAME=value" entries, each ending in a NUL byte), without
// entries that have no "=".
std::vector<std::string> environmentEntries(std::string_view block);

}  // namespace pierwick::sandbox
