// LedgerWriter: how runners change the run ledger without waiting for it. Each write is queued
// and returns at once, from any strand or thread; the queue applies the writes on the
// BlockingPool one after another, in the order they were asked for, so a run's record, its
// descendants and its removal land in that order however quickly they follow each other. A
// write that fails is dropped and the queue goes on: a run is never refused because of the
// ledger.
//
// A runner keeps one writer for all its runs, and copies (held by its clean-up tasks) share its
// queue. Runs of one runner share that queue too: the ledger file's in-process lock serialises
// every write all the same, so a queue per run would gain nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/base/task.h"
#include "core/ledger/run_ledger.h"
#include "core/platform/process_table.h"
#include "core/process/process_terminator.h"

namespace pierwick {

class LedgerWriter {
public:
  // Without a ledger nothing is written and no run has known descendants.
  LedgerWriter(const asio::any_io_executor& executor, std::shared_ptr<RunLedger> ledger);

  void record(LedgerEntry entry) const;
  void setDescendants(RunID runID, std::vector<ProcessBirth> descendants) const;
  void remove(RunID runID) const;
  // For the process terminator: queues each non-empty list it reports as the run's
  // descendants. The empty list at the end of a tree is left out, as the removal follows.
  TrackObserver descendantsRecorder(RunID runID) const;

  // The run's descendants in the ledger, read once every write queued before the call has
  // landed; none when the ledger cannot be read or holds no such run.
  asio::awaitable<std::vector<ProcessBirth>> knownDescendants(RunID runID) const;
  // Returns once every write queued before the call has landed or failed.
  asio::awaitable<void> landed() const;

private:
  using Write = std::function<asio::awaitable<void>(RunLedger&)>;
  struct Queue {
    std::mutex mutex;                // guards `last`; held only to swap it, never across a write
    std::optional<Task<void>> last;  // the latest write asked for
  };

  void enqueue(Write write) const;

  asio::any_io_executor executor_;
  std::shared_ptr<RunLedger> ledger_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace pierwick
