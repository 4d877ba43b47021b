#include "core/ledger/ledger_writer.h"

#include <algorithm>
#include <utility>

namespace pierwick {
namespace {

// One link of the queue: waits for the write asked for before it, then applies its own.
asio::awaitable<void> applyAfter(std::optional<Task<void>> previous,
                                 std::shared_ptr<RunLedger> ledger,
                                 std::function<asio::awaitable<void>(RunLedger&)> write) {
  if (previous) {
    co_await previous->result();  // never fails: each link drops its own failure
  }
  try {
    co_await write(*ledger);
  } catch (const std::exception&) {
    // A lock or a write that failed: the entry stays as it was, and only the clean-up after a
    // crash of Pierwick can suffer from it.
  }
}

}  // namespace

LedgerWriter::LedgerWriter(const asio::any_io_executor& executor, std::shared_ptr<RunLedger> ledger)
    : executor_(executor), ledger_(std::move(ledger)), queue_(std::make_shared<Queue>()) {}

void LedgerWriter::enqueue(Write write) const {
  if (!ledger_) {
    return;
  }
  const std::lock_guard guard(queue_->mutex);
  queue_->last = Task<void>(executor_, applyAfter(queue_->last, ledger_, std::move(write)));
}

void LedgerWriter::record(LedgerEntry entry) const {
  enqueue([entry = std::move(entry)](RunLedger& ledger) { return ledger.record(entry); });
}

void LedgerWriter::setDescendants(RunID runID, std::vector<ProcessBirth> descendants) const {
  enqueue([runID, descendants = std::move(descendants)](RunLedger& ledger) {
    return ledger.setDescendants(runID, descendants);
  });
}

void LedgerWriter::remove(RunID runID) const {
  enqueue([runID](RunLedger& ledger) { return ledger.remove(runID); });
}

TrackObserver LedgerWriter::descendantsRecorder(RunID runID) const {
  if (!ledger_) {
    return {};
  }
  return [writer = *this, runID](const std::vector<ProcessBirth>& births) {
    if (!births.empty()) {
      writer.setDescendants(runID, births);
    }
  };
}

asio::awaitable<std::vector<ProcessBirth>> LedgerWriter::knownDescendants(RunID runID) const {
  if (!ledger_) {
    co_return std::vector<ProcessBirth>();
  }
  co_await landed();
  const std::vector<LedgerEntry> entries = co_await ledger_->entries();
  const auto found = std::ranges::find(entries, runID, &LedgerEntry::runID);
  co_return found == entries.end() ? std::vector<ProcessBirth>() : found->descendants;
}

asio::awaitable<void> LedgerWriter::landed() const {
  std::optional<Task<void>> last;
  {
    const std::lock_guard guard(queue_->mutex);
    last = queue_->last;
  }
  if (last) {
    co_await last->result();
  }
}

}  // namespace pierwick
