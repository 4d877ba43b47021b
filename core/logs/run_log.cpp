#include "core/logs/run_log.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/base/delayed_step.h"
#include "core/base/json.h"

namespace pierwick {
namespace {

// What a line costs the log's byte cap, as the log counts it.
std::int64_t logCost(const StyledLine& line) {
  std::size_t textBytes = 0;
  for (const StyledSpan& span : line.spans) {
    textBytes += span.text.size();
  }
  return LogBuffer::lineCost(textBytes, line.spans.size());
}

}  // namespace

std::shared_ptr<RunLog> RunLog::create(const Actor::Strand& strand, EngineClock& timerClock,
                                       RunLogTunables tunables, Send send) {
  return std::shared_ptr<RunLog>(new RunLog(strand, timerClock, tunables, std::move(send)));
}

RunLog::RunLog(const Actor::Strand& strand, EngineClock& timerClock, RunLogTunables tunables,
               Send send)
    : strand_(strand),
      timerClock_(timerClock),
      tunables_(tunables),
      send_(std::move(send)),
      buffer_(tunables.lineCap, tunables.byteCap),
      parser_(ANSIParser::defaultMaxLineBytes) {}

RunLog::~RunLog() {
  if (flushTimer_) {
    flushTimer_->cancel();
  }
  if (partialTimer_) {
    partialTimer_->cancel();
  }
}

void RunLog::appendOutput(std::string_view bytes, const RunID& runID) {
  parsed_.clear();
  parser_.feed(bytes, parsed_);
  if (!parsed_.empty()) {
    appendParsedLines(runID);
  }
  schedulePartialFlush(runID);
}

void RunLog::appendSystemLine(std::string_view text, const RunID& runID) {
  pending_.push_back(
      buffer_.appendSystemLine(text, runID, StyledLine::Kind::pierwick, currentDate()));
  scheduleFlush();
}

void RunLog::endOutput(const RunID& runID) {
  dropPartialTimer();
  flushPartialLine(runID);
  parser_ = ANSIParser(ANSIParser::defaultMaxLineBytes);
}

void RunLog::flush() {
  if (flushTimer_) {
    flushTimer_->cancel();
    flushTimer_.reset();
  }
  if (pending_.empty()) {
    return;
  }
  std::vector<StyledLine> lines = std::exchange(pending_, {});
  auto batchStart = lines.begin();
  while (batchStart != lines.end()) {
    const RunID runID = batchStart->runID;
    const auto batchEnd = std::find_if(
        batchStart, lines.end(), [&runID](const StyledLine& line) { return line.runID != runID; });
    send_(runID, std::vector<StyledLine>(std::make_move_iterator(batchStart),
                                         std::make_move_iterator(batchEnd)));
    batchStart = batchEnd;
  }
}

LogPage RunLog::page(std::optional<std::int64_t> after, std::int64_t limit) const {
  return buffer_.page(after, limit);
}

void RunLog::foldBatch(std::vector<StyledLine>& waiting, std::vector<StyledLine>& arriving,
                       const RunLogTunables& caps) {
  // The same floor as the log's own caps.
  const std::int64_t lineCap = std::max<std::int64_t>(1, caps.lineCap);
  const std::int64_t byteCap = std::max<std::int64_t>(1, caps.byteCap);
  waiting.insert(waiting.end(), std::make_move_iterator(arriving.begin()),
                 std::make_move_iterator(arriving.end()));
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  auto kept = waiting.end();
  while (kept != waiting.begin() && count < lineCap) {
    const std::int64_t cost = logCost(*(kept - 1));
    if (bytes + cost > byteCap) {
      break;
    }
    bytes += cost;
    ++count;
    --kept;
  }
  waiting.erase(waiting.begin(), kept);
}

void RunLog::appendParsedLines(const RunID& runID) {
  std::vector<StyledLine> kept =
      buffer_.append(parsed_, runID, StyledLine::Kind::output, currentDate());
  std::ranges::move(kept, std::back_inserter(pending_));
  scheduleFlush();
}

void RunLog::dropPartialTimer() {
  ++partialGeneration_;
  if (partialTimer_) {
    partialTimer_->cancel();
    partialTimer_.reset();
  }
}

void RunLog::schedulePartialFlush(const RunID& runID) {
  dropPartialTimer();
  if (!parser_.hasPartialLine()) {
    return;
  }
  const std::uint64_t generation = partialGeneration_;
  std::function<void(RunLog&)> flushIfCurrent = [generation, runID](RunLog& log) {
    // A timer re-armed since, or one of a run whose output has ended, may have fired before
    // its cancel arrived.
    if (log.partialGeneration_ == generation) {
      log.flushPartialLine(runID);
    }
  };
  partialTimer_ = delayedStep(weak_from_this(), strand_, timerClock_, tunables_.partialLineDelay,
                              WhenCancelled::skip, std::move(flushIfCurrent));
}

void RunLog::flushPartialLine(const RunID& runID) {
  parsed_.clear();
  if (parser_.finish(parsed_)) {
    appendParsedLines(runID);
  }
}

void RunLog::scheduleFlush() {
  if (flushTimer_) {
    return;
  }
  std::function<void(RunLog&)> flush = [](RunLog& log) { log.flush(); };
  flushTimer_ = delayedStep(weak_from_this(), strand_, timerClock_, tunables_.flushInterval,
                            WhenCancelled::runStep, std::move(flush));
}

}  // namespace pierwick
