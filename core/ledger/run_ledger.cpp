#include "core/ledger/run_ledger.h"

#include <unistd.h>

#include <algorithm>

#include "core/base/json.h"
#include "core/base/pierwick_error.h"

namespace pierwick {
namespace {

constexpr const char* fileName = "running.json";

std::vector<ProcessBirth> withoutRoot(const std::vector<ProcessBirth>& births,
                                      const ProcessBirth& root) {
  std::vector<ProcessBirth> kept;
  for (const ProcessBirth& birth : births) {
    // Pid and start decide, as everywhere: a root recorded without its boot id is still it.
    if (birth.pid != root.pid || birth.startSec != root.startSec ||
        birth.startUsec != root.startUsec) {
      kept.push_back(birth);
    }
  }
  return kept;
}

}  // namespace

LedgerEntry LedgerEntry::make(AppID app, std::string service, RunID runID, ProcessBirth root,
                              std::int32_t pgid, std::vector<ProcessBirth> descendants,
                              Date recordedAt) {
  return LedgerEntry{
      app,         std::move(service),     runID,      std::move(root),
      pgid,        std::move(descendants), recordedAt, ProcessBirth::current(::getpid()),
      std::nullopt};
}

std::vector<ProcessBirth> LedgerEntry::births() const {
  std::vector<ProcessBirth> all{root};
  all.insert(all.end(), descendants.begin(), descendants.end());
  return all;
}

bool LedgerEntry::isLive() const {
  if (owner && owner->isAlive()) {
    return false;
  }
  return std::ranges::any_of(births(), &ProcessBirth::isAlive);
}

void to_json(json& value, const LedgerEntry& entry) {
  value = json{{"app", entry.app},
               {"service", entry.service},
               {"runID", entry.runID},
               {"root", entry.root},
               {"pgid", entry.pgid},
               {"descendants", entry.descendants},
               {"recordedAt", entry.recordedAt}};
  putOptional(value, "owner", entry.owner);
  if (entry.kind) {
    value["kind"] = *entry.kind == LedgerKind::action ? "action" : "service";
  }
}

void from_json(const json& value, LedgerEntry& entry) {
  entry.app = getRequired<AppID>(value, "app");
  entry.service = getRequired<std::string>(value, "service");
  entry.runID = getRequired<RunID>(value, "runID");
  entry.root = getRequired<ProcessBirth>(value, "root");
  entry.pgid = getRequired<std::int32_t>(value, "pgid");
  entry.descendants = getRequired<std::vector<ProcessBirth>>(value, "descendants");
  entry.recordedAt = getRequired<Date>(value, "recordedAt");
  entry.owner = getOptional<ProcessBirth>(value, "owner");
  entry.kind.reset();
  if (const std::optional<std::string> kind = getOptional<std::string>(value, "kind")) {
    if (*kind == "action") {
      entry.kind = LedgerKind::action;
    } else if (*kind == "service") {
      entry.kind = LedgerKind::service;
    } else {
      throw DecodeError("unknown ledger kind \"" + *kind + "\"");
    }
  }
}

asio::awaitable<std::shared_ptr<RunLedger>> RunLedger::open(BlockingPool& pool,
                                                            std::filesystem::path stateFolder) {
  std::unique_ptr<File> file =
      co_await File::open(pool, stateFolder / fileName, std::vector<LedgerEntry>(),
                          UnreadableFilePolicy::moveAsideOnOpen, StateFileAccess::readWrite);
  co_return std::shared_ptr<RunLedger>(new RunLedger(std::move(file)));
}

asio::awaitable<std::vector<LedgerEntry>> RunLedger::entries() { return file_->read(); }

asio::awaitable<std::vector<LedgerEntry>> RunLedger::liveEntries() {
  std::vector<LedgerEntry> live = co_await entries();
  std::erase_if(live, [](const LedgerEntry& entry) { return !entry.isLive(); });
  co_return live;
}

// The updates hand their bodies to the file without a co_await of their own: the bodies and
// what they capture live in the file's operation until it ends.
asio::awaitable<void> RunLedger::record(LedgerEntry entry) {
  return file_->update([entry = std::move(entry)](std::vector<LedgerEntry>& list) {
    std::erase_if(list, [&entry](const LedgerEntry& old) { return old.runID == entry.runID; });
    list.push_back(entry);
  });
}

asio::awaitable<void> RunLedger::setDescendants(RunID runID,
                                                std::vector<ProcessBirth> descendants) {
  return file_->update(
      [runID, descendants = std::move(descendants)](std::vector<LedgerEntry>& list) {
        const auto found = std::ranges::find(list, runID, &LedgerEntry::runID);
        if (found != list.end()) {
          found->descendants = withoutRoot(descendants, found->root);
        }
      });
}

asio::awaitable<void> RunLedger::remove(RunID runID) {
  return file_->update([runID](std::vector<LedgerEntry>& list) {
    std::erase_if(list, [&runID](const LedgerEntry& entry) { return entry.runID == runID; });
  });
}

asio::awaitable<bool> RunLedger::refreshDescendants(
    std::map<RunID, std::vector<ProcessBirth>> descendants) {
  return file_->update(IfUndecodable::proceed,
                       [descendants = std::move(descendants)](std::vector<LedgerEntry>& list) {
                         bool changed = false;
                         for (LedgerEntry& entry : list) {
                           const auto found = descendants.find(entry.runID);
                           if (found == descendants.end()) {
                             continue;
                           }
                           std::vector<ProcessBirth> fresh = withoutRoot(found->second, entry.root);
                           if (fresh != entry.descendants) {
                             entry.descendants = std::move(fresh);
                             changed = true;
                           }
                         }
                         return changed;
                       });
}

}  // namespace pierwick
