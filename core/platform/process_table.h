// The engine's view of the Linux process table, read from /proc: who a process is (its birth,
// which survives pid reuse), its parent, group, session and name, and the members of a group or
// the children of a process. Every query is synchronous and never fails: a process that has
// ended, cannot be read or never existed reads as absent. Sockets of processes are in
// listening_sockets.h beside this file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

// Who a process is: its pid plus its start time, so that a pid handed to another process later
// never passes for the first. The start time is the boot-relative start of /proc/<pid>/stat
// (never derived from btime, which moves when the clock is set), and `bootID` names the boot it
// belongs to: a birth of another boot is dead.
struct ProcessBirth {
  std::int32_t pid = 0;
  std::uint64_t startSec = 0;   // whole seconds since boot
  std::uint64_t startUsec = 0;  // microseconds within that second
  std::string bootID;           // empty for a birth whose start was not available

  // The birth of the running process `pid`, or nothing when it does not exist or is a zombie.
  static std::optional<ProcessBirth> current(std::int32_t pid);
  // Whether this very process still runs: same pid, same start, same boot, not a zombie.
  bool isAlive() const;

  std::string description() const { return std::to_string(pid); }
  auto operator<=>(const ProcessBirth&) const = default;
};

// {"pid", "startSec", "startUsec"} and "bootID" when known.
void to_json(json& value, const ProcessBirth& birth);
void from_json(const json& value, ProcessBirth& birth);

// One row of the process table.
struct ProcInfo {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::int32_t pgid = 0;
  std::int32_t sid = 0;
  ProcessBirth birth;
  bool isZombie = false;
  std::string name;

  static std::optional<ProcInfo> lookup(std::int32_t pid);
  bool operator==(const ProcInfo&) const = default;
};

// This machine's boot id (/proc/sys/kernel/random/boot_id), read once.
const std::string& currentBootID();

// The name of a process: /proc/<pid>/comm, completed from argv[0] of /proc/<pid>/cmdline when the
// kernel cut it at 15 bytes. Invalid UTF-8 comes out as U+FFFD. Nothing when the process is gone.
std::optional<std::string> processName(std::int32_t pid);

// The name of a running process that is not a zombie, or nothing.
std::optional<std::string> liveProcessName(std::int32_t pid);

// Every pid of the process table, in /proc's order.
std::vector<std::int32_t> allProcessIDs();
// The pids of the members of process group `pgid`, ascending; empty for a pgid below 1.
std::vector<std::int32_t> groupMemberPIDs(std::int32_t pgid);
// The pids of the children of `pid`, ascending.
std::vector<std::int32_t> childPIDs(std::int32_t pid);

// One reading of the whole table, for walks that would otherwise read it once per process.
struct ProcessTableSnapshot {
  std::vector<ProcInfo> rows;  // ascending by pid, without names

  static ProcessTableSnapshot read();
  const ProcInfo* find(std::int32_t pid) const;
};

// A pidfd of `pid` (close-on-exec), readable once the process has exited; -1 with errno set when
// there is none (no such process, or one reaped already).
int openPidDescriptor(std::int32_t pid);

// Decodes `bytes` as UTF-8, replacing each invalid sequence with U+FFFD.
std::string validUTF8(std::string_view bytes);

}  // namespace pierwick

template <>
struct std::hash<pierwick::ProcessBirth> {
  std::size_t operator()(const pierwick::ProcessBirth& birth) const noexcept {
    std::size_t value = std::hash<std::int64_t>{}(birth.pid);
    value ^= std::hash<std::uint64_t>{}(birth.startSec) + 0x9e3779b97f4a7c15ULL + (value << 6);
    value ^= std::hash<std::uint64_t>{}(birth.startUsec) + 0x9e3779b97f4a7c15ULL + (value << 6);
    return value;
  }
};
