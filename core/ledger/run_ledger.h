// RunLedger: "running.json" in the state folder, the record of the process groups started for
// service and action runs, shared by every Pierwick instance that uses the folder. A later
// instance finds there what outlived the instance that started it (a crash, a forced quit, a
// stop that left survivors), and an instance sees what runs under another one that is alive.
//
// A SharedJSONFile of the entry list: reads never fail (a missing, unreadable or undecodable file
// is an empty ledger), and each update reads the current list under the exclusive file lock, so
// instances never lose each other's entries. Every operation runs on the BlockingPool and is
// awaited. Runners do not call the updates themselves: LedgerWriter queues them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/identifiers.h"
#include "core/base/json.h"
#include "core/platform/process_table.h"
#include "core/state/shared_json_file.h"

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
  // Over "running.json" in `stateFolder`. A file that cannot be decoded is moved aside here, to
  // "running.json.corrupt" or, when an earlier copy holds that name, to a stamped name beside
  // it. Never fails: without the lock the check is skipped.
  static asio::awaitable<std::shared_ptr<RunLedger>> open(BlockingPool& pool,
                                                          std::filesystem::path stateFolder);

  asio::awaitable<std::vector<LedgerEntry>> entries();
  asio::awaitable<std::vector<LedgerEntry>> liveEntries();

  // The updates throw PierwickError (ioError) when the file cannot be locked or written.
  // Replaces the run's entry, which goes to the end of the list.
  asio::awaitable<void> record(LedgerEntry entry);
  // The run's descendants, without its root; the file is written even for an unknown run.
  asio::awaitable<void> setDescendants(RunID runID, std::vector<ProcessBirth> descendants);
  asio::awaitable<void> remove(RunID runID);
  // Writes only when some run's descendants changed (order counts); returns whether it wrote.
  asio::awaitable<bool> refreshDescendants(std::map<RunID, std::vector<ProcessBirth>> descendants);

  const std::filesystem::path& location() const { return file_->url(); }

private:
  using File = SharedJSONFile<std::vector<LedgerEntry>>;
  explicit RunLedger(std::unique_ptr<File> file) : file_(std::move(file)) {}

  std::unique_ptr<File> file_;
};

}  // namespace pierwick
