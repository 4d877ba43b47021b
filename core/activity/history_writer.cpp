#include "core/activity/history_writer.h"

#include <deque>
#include <utility>

#include <asio/post.hpp>

#include "core/activity/activity_log.h"
#include "core/base/one_shot.h"
#include "core/base/pierwick_error.h"

namespace pierwick {
// Everything but `status` is touched only on the writer's queue.
struct HistoryWriter::State {
  Attempt attempt;
  std::size_t retryLimit;
  std::vector<EncodedLine> retry;
  std::optional<OpenActivity> lastState;
  bool pending = false;
  std::deque<Completion> waiting;
  mutable std::mutex statusMutex;
  std::optional<std::string> error;

  void setError(std::optional<std::string> text) {
    const std::lock_guard guard(statusMutex);
    error = std::move(text);
  }

  // One attempt with the backlog ahead of `lines`; true when it succeeded.
  bool attemptWith(std::vector<EncodedLine> lines, Completion completion) {
    std::vector<EncodedLine> all = std::move(retry);
    all.insert(all.end(), std::make_move_iterator(lines.begin()),
               std::make_move_iterator(lines.end()));
    try {
      attempt(all, lastState);
    } catch (const PierwickError& failure) {
      keepForRetry(std::move(all), std::move(completion), failure.message());
      return false;
    } catch (const std::exception& failure) {
      keepForRetry(std::move(all), std::move(completion), failure.what());
      return false;
    }
    retry.clear();
    pending = false;
    setError(std::nullopt);
    std::deque<Completion> resolved = std::exchange(waiting, {});
    for (const Completion& waiter : resolved) {
      waiter(Outcome::writtenAfterRetry);
    }
    return true;
  }

  void keepForRetry(std::vector<EncodedLine> all, Completion completion, const std::string& text) {
    if (completion) {
      waiting.push_back(std::move(completion));
    }
    while (waiting.size() > retryLimit) {
      const Completion dropped = std::move(waiting.front());
      waiting.pop_front();
      dropped(Outcome::dropped);
    }
    if (all.size() > retryLimit) {
      const std::size_t surplus = all.size() - retryLimit;
      activityLog().error("history retry buffer full: dropped {} oldest lines", surplus);
      all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(surplus));
    }
    retry = std::move(all);
    pending = true;
    setError(text);
    activityLog().error("history write failed: {}", text);
  }
};

HistoryWriter::HistoryWriter(BlockingPool& pool, Attempt attempt, std::size_t retryLimit)
    : state_(std::make_shared<State>()), queue_(asio::make_strand(pool.executor())) {
  state_->attempt = std::move(attempt);
  state_->retryLimit = retryLimit;
}

std::unique_ptr<HistoryWriter> HistoryWriter::forStore(BlockingPool& pool, ActivityStore& store,
                                                       ProcessBirth owner, std::size_t retryLimit) {
  Attempt attempt = [&store, owner](const std::vector<EncodedLine>& lines,
                                    const std::optional<OpenActivity>& open) {
    const std::lock_guard writing(store.writers());
    store.lockHistory([&] { store.record(lines, open, owner); });
  };
  return std::make_unique<HistoryWriter>(pool, std::move(attempt), retryLimit);
}

void HistoryWriter::write(std::vector<HistoryLine> lines, std::optional<OpenActivity> open,
                          Completion completion) {
  std::vector<EncodedLine> encoded;
  encoded.reserve(lines.size());
  for (HistoryLine& line : lines) {
    if (std::optional<EncodedLine> ready = EncodedLine::of(std::move(line))) {
      encoded.push_back(std::move(*ready));
    } else {
      activityLog().error("dropped a history record holding a number that is not finite");
    }
  }
  asio::post(queue_, [state = state_, encoded = std::move(encoded), open = std::move(open),
                      completion = std::move(completion)]() mutable {
    state->lastState = std::move(open);
    const bool written = state->attemptWith(std::move(encoded), completion);
    if (completion) {
      completion(written ? Outcome::written : Outcome::failed);
    }
  });
}

asio::awaitable<void> HistoryWriter::flush() {
  const OneShot<void> done;
  asio::post(queue_, [state = state_, done] {
    if (state->pending) {
      state->attemptWith({}, {});
    }
    done.resolve();
  });
  co_await done.wait();
}

void HistoryWriter::enqueue(std::function<void()> work) { asio::post(queue_, std::move(work)); }

std::optional<std::string> HistoryWriter::lastError() const {
  const std::lock_guard guard(state_->statusMutex);
  return state_->error;
}

}  // namespace pierwick
