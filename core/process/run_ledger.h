// RunLedger: "running.json" in the state folder, the record of the process groups started for
// service and action runs, shared by every Pierwick instance that uses the folder. A later
// instance finds there what outlived the instance that started it (a crash, a forced quit, a
// stop that left survivors), and an instance sees what runs under another one that is alive.
//
// Reads never fail: a missing, unreadable or undecodable file is an empty ledger. Writes happen
// under an exclusive lock of "running.json.lock", read the current list first so that instances
// never lose each other's entries, and replace the file atomically; callers ignore their
// failures, so a run is never refused because of the ledger.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json.h"
#include "core/platform/process_table.h"

namespace pierwick {

enum class LedgerKind { service, action };

struct LedgerEntry {
  AppID app;
  std::string service;  // a service's name, or "action:<source>:<action name>"
  RunID runID;
  ProcessBirth root;
  std::int32_t pgid = 0;
  std::vector<ProcessBirth> descendants;  // never holds `root` once written back
  Date recordedAt;
  std::optional<ProcessBirth> owner;  // the Pierwick process that recorded the entry
  std::optional<LedgerKind> kind;     // action for action runs; absent for services

  // An entry owned by this very process.
  static LedgerEntry make(AppID app, std::string service, RunID runID, ProcessBirth root,
                          std::int32_t pgid, std::vector<ProcessBirth> descendants,
                          Date recordedAt);

  std::vector<ProcessBirth> births() const;  // root, then descendants
  bool isAction() const { return kind == LedgerKind::action; }
  // Not held by a live owner (this instance included), and one of its processes is alive.
  bool isLive() const;
  bool operator==(const LedgerEntry&) const = default;
};

void to_json(json& value, const LedgerEntry& entry);
void from_json(const json& value, LedgerEntry& entry);

class RunLedger {
public:
  // Over "running.json" in `stateFolder`. A file that cannot be decoded is moved aside to
  // "running.json.corrupt" once, here.
  explicit RunLedger(const std::filesystem::path& stateFolder);

  std::vector<LedgerEntry> entries() const;
  std::vector<LedgerEntry> liveEntries() const;

  // The updates throw PierwickError (ioError) when the file cannot be locked or written.
  // Replaces the run's entry, which goes to the end of the list.
  void record(const LedgerEntry& entry);
  // The run's descendants, without its root; the file is written even for an unknown run.
  void setDescendants(const RunID& runID, const std::vector<ProcessBirth>& descendants);
  void remove(const RunID& runID);
  // Writes only when some run's descendants changed (order counts); returns whether it wrote.
  bool refreshDescendants(const std::map<RunID, std::vector<ProcessBirth>>& descendants);

  const std::filesystem::path& location() const { return location_; }

private:
  using Change = std::function<bool(std::vector<LedgerEntry>&)>;  // returns whether it changed
  bool update(const Change& change, bool writeAlways);
  std::optional<std::vector<LedgerEntry>> readUnlocked() const;

  std::filesystem::path location_;
  std::filesystem::path lockLocation_;
  mutable std::mutex mutex_;  // serialises this program's threads; the file lock, the instances
};

}  // namespace pierwick
