// RunLog: the log of a runner's runs (a service's runs, or one action run), from the bytes a
// process writes to the batches of styled lines the engine receives. Output goes through the ANSI
// parser into the capped LogBuffer as it arrives, beside the runner's own lines; the new lines
// leave in batches, one per run, at most one round of batches per flush interval. A line that
// the process leaves unterminated leaves as a line of its own once the output has been quiet
// for the partial-line delay.
//
// A RunLog belongs to one actor and is touched only on that actor's strand. Its two timers hop
// onto the strand and hold the log weakly, so a timer that fires after the log is gone does
// nothing. Batches leave through `send`, which must not hold the owner: the owner may be gone
// while a timer still flushes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/actor.h"
#include "core/base/duration.h"
#include "core/base/engine_clock.h"
#include "core/base/event_stream.h"
#include "core/base/identifiers.h"
#include "core/base/task.h"
#include "core/logs/ansi_parser.h"
#include "core/logs/log_buffer.h"
#include "core/logs/styled_line.h"

namespace pierwick {

struct RunLogTunables {
  std::int64_t lineCap = LogBuffer::defaultLineCap;  // below 1 reads as 1
  std::int64_t byteCap = LogBuffer::defaultByteCap;  // below 1 reads as 1
  // How long the output stays quiet before an unterminated line leaves as a line.
  Duration partialLineDelay = Duration::milliseconds(250);
  // How long new lines gather before they leave.
  Duration flushInterval = Duration::milliseconds(33);
};

class RunLog : public std::enable_shared_from_this<RunLog> {
public:
  // One batch: lines of `runID`, never none, oldest first.
  using Send = std::function<void(const RunID& runID, std::vector<StyledLine> lines)>;

  // `timerClock` paces the two timers (the monotonic clock outside tests) and outlives them.
  static std::shared_ptr<RunLog> create(const Actor::Strand& strand, EngineClock& timerClock,
                                        RunLogTunables tunables, Send send);
  // Cancels the timers; lines still pending are not sent.
  ~RunLog();

  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Adds the lines that `bytes` complete to the run's log and restarts the quiet time of an
  // unterminated line.
  void appendOutput(std::string_view bytes, const RunID& runID);
  // Adds one line of the runner's own: a single plain span of `text` (none when it is empty).
  void appendSystemLine(std::string_view text, const RunID& runID);
  // The run's output has ended: its unterminated line, if any, becomes a line now, and the next
  // output starts with a fresh parser (no style or pending escape carried over).
  void endOutput(const RunID& runID);
  // Sends the pending lines now, one batch per run in the order they were added.
  void flush();
  // As LogBuffer::page over the lines kept so far.
  LogPage page(std::optional<std::int64_t> after, std::int64_t limit) const;

  // Appends `arriving` to `waiting`, a batch of the same run that its consumer has not taken
  // yet, then keeps only the newest lines within the caps.
  static void foldBatch(std::vector<StyledLine>& waiting, std::vector<StyledLine>& arriving,
                        const RunLogTunables& caps);

private:
  RunLog(const Actor::Strand& strand, EngineClock& timerClock, RunLogTunables tunables, Send send);

  // Numbers and keeps the lines in `parsed_` and queues them for sending.
  void appendParsedLines(const RunID& runID);
  // Cancels the partial-line timer, and makes it do nothing should it have fired already.
  void dropPartialTimer();
  void schedulePartialFlush(const RunID& runID);
  void flushPartialLine(const RunID& runID);
  void scheduleFlush();

  const Actor::Strand strand_;
  EngineClock& timerClock_;
  const RunLogTunables tunables_;
  const Send send_;
  LogBuffer buffer_;
  ANSIParser parser_;
  ParsedLines parsed_;  // reused by every feed of the parser
  std::vector<StyledLine> pending_;
  std::optional<Task<void>> flushTimer_;
  std::optional<Task<void>> partialTimer_;
  // Tells a partial-line timer that fired before its cancel arrived that it was superseded.
  std::uint64_t partialGeneration_ = 0;
};

// The merge rule of an EventStream<Event> that carries a RunLog's batches as its `Batch` case
// (with `runID` and `lines`) among others: a batch joins the batch of the same run that still
// waits for a consumer that has fallen behind. That consumer so gets, of the lines that waited,
// what the log kept, and the queue stays as small as the log however much the process writes.
template <class Batch, class Event>
typename EventStream<Event>::Merge foldingBatches(RunLogTunables caps) {
  return [caps](Event& waiting, Event& next) {
    auto* queued = std::get_if<Batch>(&waiting.value);
    auto* arriving = std::get_if<Batch>(&next.value);
    if (queued == nullptr || arriving == nullptr || queued->runID != arriving->runID) {
      return false;
    }
    RunLog::foldBatch(queued->lines, arriving->lines, caps);
    return true;
  };
}

}  // namespace pierwick
