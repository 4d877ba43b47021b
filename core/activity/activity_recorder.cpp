#include "core/activity/activity_recorder.h"

#include <algorithm>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include "core/activity/activity_log.h"
#include "core/activity/history_codec.h"
#include "core/base/delayed_step.h"

namespace pierwick {
namespace {

void addOnce(std::vector<std::optional<AppID>>& apps, const std::optional<AppID>& app) {
  if (std::find(apps.begin(), apps.end(), app) == apps.end()) {
    apps.push_back(app);
  }
}

}  // namespace

std::shared_ptr<ActivityRecorder> ActivityRecorder::make(const asio::any_io_executor& executor,
                                                         Dependencies dependencies,
                                                         ActivityRecorderTunables tunables) {
  return std::make_shared<ActivityRecorder>(executor, std::move(dependencies), tunables);
}

ActivityRecorder::ActivityRecorder(const asio::any_io_executor& executor, Dependencies dependencies,
                                   ActivityRecorderTunables tunables)
    : Actor(executor), dependencies_(std::move(dependencies)), tunables_(tunables) {}

ActivityRecorder::ClockReading ActivityRecorder::readClocks() const {
  const ActivityClock& clock = dependencies_.activityClock;
  return {clock.now(), clock.continuousElapsed(), clock.suspendingElapsed()};
}

// Another process may have cleared history since the last look. "cutoffs.json" is read again
// only when its stat changes, so this costs a stat on the strand; taking it off the strand would
// let a later snapshot overtake an earlier one.
void ActivityRecorder::reapplyCutoffs() {
  HistoryCutoffs current = dependencies_.store.cutoffs();
  if (current != appliedCutoffs_) {
    tracker_.applyCutoffs(current, appliedCutoffs_);
    appliedCutoffs_ = std::move(current);
  }
}

void ActivityRecorder::relabel() {
  if (tracker_.hasOpenSessions() && dependencies_.labels) {
    tracker_.relabel(dependencies_.labels());
  }
}

void ActivityRecorder::write(const ActivityOutputs& outputs) {
  if (outputs.empty()) {
    return;
  }
  std::vector<HistoryLine> lines;
  std::vector<std::optional<AppID>> apps;
  for (const ActivityOutput& output : outputs) {
    if (const auto* run = std::get_if<RunRecord>(&output)) {
      lines.push_back(HistoryLine{*run});
    } else if (const auto* session = std::get_if<SessionRecord>(&output)) {
      lines.push_back(HistoryLine{*session});
    } else if (const auto* pending = std::get_if<SessionPending>(&output)) {
      const AppID app = pending->app;
      const Uuid token = pending->token;
      // Never cancelled: a run that opens during the grace changes the token, and this step then
      // finds nothing to close.
      delayedStep<ActivityRecorder>(
          weak_from_this(), strand(), dependencies_.clock, tunables_.sessionGrace,
          WhenCancelled::skip,
          [app, token](ActivityRecorder& recorder) { recorder.graceEnded(app, token); });
    } else {
      addOnce(apps, std::get<ActivityChanged>(output).app);
    }
  }
  const std::uint64_t batch = ++nextBatch_;
  rememberUnwritten(batch, lines);
  const std::weak_ptr<ActivityRecorder> weak = weak_from_this();
  const std::shared_ptr<ActivityLandings> landings = landings_;
  auto completion = [weak, strand = strand(), landings, batch,
                     apps](HistoryWriter::Outcome outcome) {
    // Landings after a retry come in bursts of up to the retry limit; they are gathered and
    // drained by one step instead of one step each.
    if (outcome == HistoryWriter::Outcome::writtenAfterRetry) {
      if (landings->land(batch, apps)) {
        asio::post(strand, [weak] {
          if (const auto recorder = weak.lock()) {
            recorder->drainLandings();
          }
        });
      }
      return;
    }
    asio::post(strand, [weak, batch, apps, outcome] {
      if (const auto recorder = weak.lock()) {
        recorder->landed(batch, apps, outcome);
      }
    });
  };
  dependencies_.writer.write(
      std::move(lines), tracker_.checkpoint(dependencies_.owner, dependencies_.activityClock.now()),
      std::move(completion));
  updateTicking();
}

void ActivityRecorder::rememberUnwritten(std::uint64_t batch, std::vector<HistoryLine> lines) {
  if (lines.empty()) {
    return;
  }
  unwrittenLines_ += lines.size();
  unwritten_.emplace(batch, std::move(lines));
  // Cut like the writer's backlog, oldest lines first.
  while (unwrittenLines_ > tunables_.retryLimit && !unwritten_.empty()) {
    std::vector<HistoryLine>& oldest = unwritten_.begin()->second;
    const std::size_t surplus = std::min(unwrittenLines_ - tunables_.retryLimit, oldest.size());
    oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(surplus));
    unwrittenLines_ -= surplus;
    if (oldest.empty()) {
      unwritten_.erase(unwritten_.begin());
    }
  }
}

void ActivityRecorder::landed(std::uint64_t batch, const std::vector<std::optional<AppID>>& apps,
                              HistoryWriter::Outcome outcome) {
  if (outcome != HistoryWriter::Outcome::failed) {
    if (const auto found = unwritten_.find(batch); found != unwritten_.end()) {
      unwrittenLines_ -= found->second.size();
      unwritten_.erase(found);
    }
  }
  if (!apps.empty()) {
    dependencies_.announce(apps);
  }
}

void ActivityRecorder::drainLandings() {
  ActivityLandings::Taken taken = landings_->take();
  for (const std::uint64_t batch : taken.batches) {
    if (const auto found = unwritten_.find(batch); found != unwritten_.end()) {
      unwrittenLines_ -= found->second.size();
      unwritten_.erase(found);
    }
  }
  if (!taken.apps.empty()) {
    dependencies_.announce({taken.apps.begin(), taken.apps.end()});
  }
}

void ActivityRecorder::updateTicking() {
  if (!tracker_.hasOpenActivity()) {
    if (checkpointTask_) {
      checkpointTask_->cancel();
      checkpointTask_.reset();
      ++tickGeneration_;
    }
    lastCheckpoint_.reset();
    return;
  }
  if (!checkpointTask_) {
    lastCheckpoint_ = readClocks();
    tracker_.clearSleptSinceCheckpoint();
    armTick();
  }
}

void ActivityRecorder::armTick() {
  const std::uint64_t generation = tickGeneration_;
  checkpointTask_ = delayedStep<ActivityRecorder>(
      weak_from_this(), strand(), dependencies_.clock, tunables_.checkpointInterval,
      WhenCancelled::skip, [generation](ActivityRecorder& recorder) { recorder.tick(generation); });
}

void ActivityRecorder::tick(std::uint64_t generation) {
  if (generation != tickGeneration_) {
    return;
  }
  const ClockReading now = readClocks();
  reapplyCutoffs();
  if (tracker_.isAsleep()) {
    tracker_.wake(now.wall);
  }
  if (lastCheckpoint_ && !tracker_.sleptSinceCheckpoint()) {
    const Duration continuous = now.continuous - lastCheckpoint_->continuous;
    const Duration suspending = now.suspending - lastCheckpoint_->suspending;
    if (continuous - suspending > tunables_.unnoticedSleep) {
      tracker_.removeUnnoticedSleep(lastCheckpoint_->wall, now.wall, suspending.secondsValue());
    }
  }
  tracker_.clearSleptSinceCheckpoint();
  lastCheckpoint_ = now;
  relabel();
  dependencies_.writer.write({}, tracker_.checkpoint(dependencies_.owner, now.wall));
  if (tracker_.hasOpenActivity()) {
    armTick();
  } else {
    checkpointTask_.reset();
    ++tickGeneration_;
    lastCheckpoint_.reset();
  }
}

void ActivityRecorder::graceEnded(const AppID& app, const Uuid& token) {
  reapplyCutoffs();
  relabel();
  write(tracker_.closeSession(app, token));
}

asio::awaitable<void> ActivityRecorder::serviceChanged(ServiceSnapshot snapshot) {
  auto step = [this, snapshot = std::move(snapshot)] {
    reapplyCutoffs();
    const ActivityOutputs outputs =
        tracker_.serviceChanged(snapshot, dependencies_.activityClock.now());
    if (!outputs.empty()) {
      relabel();
    }
    write(outputs);
  };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> ActivityRecorder::failedToStart(ServiceID service) {
  auto step = [this, service = std::move(service)] {
    write(tracker_.failedToStart(service, dependencies_.activityClock.now()));
  };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> ActivityRecorder::appRemoved(AppID app) {
  auto step = [this, app] {
    relabel();
    reapplyCutoffs();
    write(tracker_.closeApp(app, dependencies_.activityClock.now()));
  };
  co_await onStrand(std::move(step));
}

asio::awaitable<void> ActivityRecorder::powerEvent(PowerObserver::Event event, Date date) {
  auto step = [this, event, date] {
    if (event == PowerObserver::Event::willSleep) {
      tracker_.sleep(date);
    } else {
      tracker_.wake(date);
    }
    if (tracker_.hasOpenActivity()) {
      reapplyCutoffs();
      dependencies_.writer.write({}, tracker_.checkpoint(dependencies_.owner, date));
    }
  };
  co_await onStrand(std::move(step));
}

std::vector<SessionRecord> ActivityRecorder::unwrittenSessions() const {
  std::vector<SessionRecord> sessions;
  for (const auto& [batch, lines] : unwritten_) {
    for (const HistoryLine& line : lines) {
      if (const auto* session = std::get_if<SessionRecord>(&line.record)) {
        sessions.push_back(*session);
      }
    }
  }
  return sessions;
}

std::vector<RunRecord> ActivityRecorder::unwrittenRuns() const {
  std::vector<RunRecord> runs;
  for (const auto& [batch, lines] : unwritten_) {
    for (const HistoryLine& line : lines) {
      if (const auto* run = std::get_if<RunRecord>(&line.record)) {
        runs.push_back(*run);
      }
    }
  }
  return runs;
}

asio::awaitable<std::vector<SessionRecord>> ActivityRecorder::sessions(
    DateInterval window, std::optional<std::set<AppID>> apps) {
  auto liveNow = [this] {
    reapplyCutoffs();
    relabel();
    std::vector<SessionRecord> live = unwrittenSessions();
    for (SessionRecord& session : tracker_.liveSessions(dependencies_.activityClock.now())) {
      live.push_back(std::move(session));
    }
    return live;
  };
  std::vector<SessionRecord> live = co_await onStrand(std::move(liveNow));
  auto query = [&store = dependencies_.store, window, live = std::move(live),
                owner = dependencies_.owner, apps = std::move(apps)] {
    return store.sessions(window, live, owner, false, ActivityStore::isOwnerAlive, apps);
  };
  co_return co_await dependencies_.pool.run(std::move(query));
}

asio::awaitable<std::vector<RunRecord>> ActivityRecorder::runs(SessionRecord session) {
  auto liveNow = [this, id = session.id] {
    reapplyCutoffs();
    std::vector<RunRecord> live = unwrittenRuns();
    for (RunRecord& run : tracker_.liveRuns(id, dependencies_.activityClock.now())) {
      live.push_back(std::move(run));
    }
    return live;
  };
  std::vector<RunRecord> live = co_await onStrand(std::move(liveNow));
  auto query = [&store = dependencies_.store, session = std::move(session),
                live = std::move(live)] { return store.runs(session, live); };
  co_return co_await dependencies_.pool.run(std::move(query));
}

asio::awaitable<void> ActivityRecorder::clear(std::optional<AppID> app) {
  auto cutOpen = [this, app] {
    const Date cut = HistoryCodec::roundedToMillisecond(dependencies_.activityClock.now());
    tracker_.applyCutoff(cut, app);
    return cut;
  };
  const Date cut = co_await onStrand(std::move(cutOpen));
  auto clearStored = [&store = dependencies_.store, app, cut] { store.clear(app, cut); };
  co_await dependencies_.writer.perform(std::move(clearStored));
  auto announce = [this, app] {
    updateTicking();
    dependencies_.announce({app});
  };
  co_await onStrand(std::move(announce));
}

void ActivityRecorder::startUpkeep(HistoryRetention retention, ActivityStore::KeepOpen keepOpen) {
  ActivityStore& store = dependencies_.store;
  const ProcessBirth owner = dependencies_.owner;
  const std::optional<Date> prunedBefore =
      retentionCutoff(retention, dependencies_.activityClock.now(), store.calendar());
  dependencies_.writer.enqueue([&store, owner, prunedBefore, keepOpen = std::move(keepOpen)] {
    try {
      store.recover(owner, ActivityStore::isOwnerAlive, keepOpen, {}, std::nullopt);
      if (prunedBefore) {
        const std::lock_guard writing(store.writers());
        store.lockHistory([&] { return store.pruneMonths(*prunedBefore); });
      }
    } catch (const std::exception& error) {
      activityLog().error("history upkeep failed: {}", error.what());
    }
  });
}

asio::awaitable<void> ActivityRecorder::recoverStopped(std::set<RunID> runs, Date stoppedAt,
                                                       ActivityStore::KeepOpen keepOpen) {
  auto recover = [&store = dependencies_.store, owner = dependencies_.owner, runs = std::move(runs),
                  stoppedAt, keepOpen = std::move(keepOpen)] {
    return store.recover(owner, ActivityStore::isOwnerAlive, keepOpen, runs, stoppedAt);
  };
  const std::vector<AppID> apps = co_await dependencies_.writer.perform(std::move(recover));
  auto announce = [this, apps] {
    if (!apps.empty()) {
      dependencies_.announce({apps.begin(), apps.end()});
    }
  };
  co_await onStrand(std::move(announce));
}

asio::awaitable<void> ActivityRecorder::quitOnStrand() {
  reapplyCutoffs();
  relabel();
  write(tracker_.closePendingSessions());
  if (checkpointTask_) {
    checkpointTask_->cancel();
    checkpointTask_.reset();
    ++tickGeneration_;
  }
  using namespace asio::experimental::awaitable_operators;
  co_await (dependencies_.clock.sleepFor(tunables_.quitFlushLimit) || dependencies_.writer.flush());
}

asio::awaitable<void> ActivityRecorder::quit() { co_await onStrand(quitOnStrand()); }

asio::awaitable<bool> ActivityRecorder::isTicking() {
  auto step = [this] { return checkpointTask_.has_value(); };
  co_return co_await onStrand(std::move(step));
}

}  // namespace pierwick
