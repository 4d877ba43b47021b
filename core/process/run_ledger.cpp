#include "core/process/run_ledger.h"

#include <unistd.h>

#include <algorithm>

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
  return LedgerEntry{app,
                     std::move(service),
                     runID,
                     std::move(root),
                     pgid,
                     std::move(descendants),
                     recordedAt,
                     ProcessBirth::current(::getpid()),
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
  value = json{{"app", entry.app},       {"service", entry.service},
               {"runID", entry.runID},   {"root", entry.root},
               {"pgid", entry.pgid},     {"descendants", entry.descendants},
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

asio::awaitable<std::unique_ptr<RunLedger>> RunLedger::open(BlockingPool& pool,
                                                             std::filesystem::path stateFolder) {
  using File = SharedJSONFile<Entries>;
  File::Encode encode = [](const Entries& list) { return prettyJSON(json(list)); };
  auto file = co_await File::open(pool, stateFolder / fileName, Entries{},
                                  UnreadableFilePolicy::moveAsideOnOpen,
                                  StateFileAccess::readWrite, std::move(encode),
                                  File::standardDecoder());
  co_return std::unique_ptr<RunLedger>(new RunLedger(pool, std::move(file)));
}

RunLedger::RunLedger(BlockingPool& pool, std::unique_ptr<SharedJSONFile<Entries>> file)
    : pool_(pool), file_(std::move(file)) {}

asio::awaitable<RunLedger::Entries> RunLedger::entries() {
  Entries list = co_await file_->read();
  co_return list;
}

asio::awaitable<RunLedger::Entries> RunLedger::liveEntries() {
  Entries live = co_await file_->read();
  // Liveness reads /proc. Captured by reference, and so trivially destroyed: under g++ 12,
  // BlockingPool::run destroys its work object twice.
  auto filter = [&live] {
    std::erase_if(live, [](const LedgerEntry& entry) { return !entry.isLive(); });
  };
  co_await pool_.run(filter);
  co_return live;
}

asio::awaitable<void> RunLedger::record(LedgerEntry entry) {
  auto change = [&entry](Entries& list) {
    std::erase_if(list, [&entry](const LedgerEntry& old) { return old.runID == entry.runID; });
    list.push_back(entry);
  };
  co_await file_->update(std::move(change));
}

asio::awaitable<void> RunLedger::setDescendants(RunID runID,
                                                std::vector<ProcessBirth> descendants) {
  auto change = [&runID, &descendants](Entries& list) {
    const auto found = std::ranges::find(list, runID, &LedgerEntry::runID);
    if (found != list.end()) {
      found->descendants = withoutRoot(descendants, found->root);
    }
  };
  co_await file_->update(std::move(change));
}

asio::awaitable<void> RunLedger::remove(RunID runID) {
  auto change = [&runID](Entries& list) {
    std::erase_if(list, [&runID](const LedgerEntry& entry) { return entry.runID == runID; });
  };
  co_await file_->update(std::move(change));
}

asio::awaitable<bool> RunLedger::refreshDescendants(
    std::map<RunID, std::vector<ProcessBirth>> descendants) {
  auto change = [&descendants](Entries& list) {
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
  };
  const bool written = co_await file_->update(IfUndecodable::proceed, std::move(change));
  co_return written;
}

}  // namespace pierwick
