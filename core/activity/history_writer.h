// HistoryWriter: puts the engine's finished records and its open-activity checkpoint into the
// history folder without ever blocking the engine. Every write is one attempt on a serial queue
// over the BlockingPool (flock waits and fsync happen there); a failed attempt keeps its lines
// in a bounded backlog, ahead of the next write's, with the newest checkpoint. Callers hear what
// became of their lines through an Outcome, possibly twice: at once (written or failed) and later
// (writtenAfterRetry, or dropped when they fall out of the list of waiting callers). Clearing,
// pruning and recovery run on the same queue (perform, enqueue), so they never overlap a write.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "core/activity/activity_store.h"
#include "core/base/blocking_pool.h"
#include "core/base/run_on.h"

namespace pierwick {

class HistoryWriter {
public:
  enum class Outcome { written, failed, writtenAfterRetry, dropped };
  using Completion = std::function<void(Outcome)>;
  // One attempt: append the lines and replace this process's element of "open.json". Throws on
  // failure; the lines are then kept for the next attempt.
  using Attempt =
      std::function<void(const std::vector<EncodedLine>&, const std::optional<OpenActivity>&)>;

  // The engine passes 10,000: the most lines kept for retry and the most callers kept waiting.
  static constexpr std::size_t defaultRetryLimit = 10'000;

  HistoryWriter(BlockingPool& pool, Attempt attempt, std::size_t retryLimit = defaultRetryLimit);
  // Attempts through `store` under its writers mutex and folder lock, as `owner`. The store must
  // outlive every write queued.
  static std::unique_ptr<HistoryWriter> forStore(BlockingPool& pool, ActivityStore& store,
                                                 ProcessBirth owner,
                                                 std::size_t retryLimit = defaultRetryLimit);
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Returns at once. The lines are encoded now: one that cannot be (a non-finite number) is
  // dropped and logged. `open` becomes the checkpoint every later attempt writes. The completion
  // runs on the writer's queue and must not block it.
  void write(std::vector<HistoryLine> lines, std::optional<OpenActivity> open,
             Completion completion = {});
  // Returns once every write queued before it has been attempted, retrying a pending backlog
  // once more first. Cancelling it ends the wait, not the retry.
  asio::awaitable<void> flush();
  // Runs `work` on the writer's queue and gives back its result or its exception.
  template <class Work>
  asio::awaitable<std::invoke_result_t<Work&>> perform(Work work) {
    return runOn(queue_, std::move(work));
  }
  // Runs `work` on the writer's queue without waiting for it.
  void enqueue(std::function<void()> work);
  // The text of the last failure; nothing once an attempt has succeeded.
  std::optional<std::string> lastError() const;

private:
  struct State;

  // Shared with the queued jobs, which may run after a caller let go of the writer.
  std::shared_ptr<State> state_;
  asio::strand<asio::thread_pool::executor_type> queue_;
};

}  // namespace pierwick
