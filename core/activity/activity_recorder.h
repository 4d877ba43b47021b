// ActivityRecorder: the engine's side of the activity history, one actor on the engine's
// executor. It feeds the tracker with service snapshots, failed starts, app removals and sleep and
// wake notices, hands what comes out to the history writer with a fresh checkpoint of the open
// activity, waits out each session's grace and ticks a periodic checkpoint on the engine clock
// (which also notices a sleep that came without a notice), keeps the batches not yet on disk for
// queries, and announces the apps whose activity changed once their write has landed.
//
// The engine gives it the rows it names sessions by (relabel) and a function that announces
// activity changes; a nothing in the announced list stands for every app.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/activity/activity_clock.h"
#include "core/activity/activity_landings.h"
#include "core/activity/activity_store.h"
#include "core/activity/activity_tracker.h"
#include "core/activity/history_writer.h"
#include "core/activity/power_observer.h"
#include "core/base/actor.h"
#include "core/base/blocking_pool.h"
#include "core/base/engine_clock.h"
#include "core/base/task.h"

namespace pierwick {

struct ActivityRecorderTunables {
  Duration sessionGrace = Duration::seconds(10);
  Duration checkpointInterval = Duration::seconds(300);
  // A tick that finds the continuous clock this much further on than the suspending one since
  // the last tick infers a sleep nobody announced.
  Duration unnoticedSleep = Duration::seconds(30);
  Duration quitFlushLimit = Duration::seconds(2);
  std::size_t retryLimit = HistoryWriter::defaultRetryLimit;
};

class ActivityRecorder final : public Actor, public std::enable_shared_from_this<ActivityRecorder> {
public:
  using Labels = std::function<std::vector<AppLabels>()>;
  using Announce = std::function<void(const std::vector<std::optional<AppID>>&)>;

  struct Dependencies {
    EngineClock& clock;
    ActivityClock& activityClock;
    BlockingPool& pool;
    ActivityStore& store;
    HistoryWriter& writer;
    ProcessBirth owner;
    Labels labels;
    Announce announce;
  };

  static std::shared_ptr<ActivityRecorder> make(const asio::any_io_executor& executor,
                                                Dependencies dependencies,
                                                ActivityRecorderTunables tunables = {});

  asio::awaitable<void> serviceChanged(ServiceSnapshot snapshot);
  asio::awaitable<void> failedToStart(ServiceID service);
  // Call while the app's runtime still exists, so its session gets its last name.
  asio::awaitable<void> appRemoved(AppID app);
  asio::awaitable<void> powerEvent(PowerObserver::Event event, Date date);
  // Sessions overlapping `window`, written, unwritten and open; queried on the BlockingPool.
  asio::awaitable<std::vector<SessionRecord>> sessions(DateInterval window,
                                                       std::optional<std::set<AppID>> apps);
  asio::awaitable<std::vector<RunRecord>> runs(SessionRecord session);
  // Clears the history of `app` (or every app) up to now.
  asio::awaitable<void> clear(std::optional<AppID> app);
  // At the engine's start: recovery of ended processes' activity, then pruning by `retention`.
  // `keepOpen` answers for one app's part of an ended process: true while a process the run
  // ledger recorded for one of its runs still runs.
  void startUpkeep(HistoryRetention retention, ActivityStore::KeepOpen keepOpen);
  // After the engine stopped the processes that ended app processes left running: the activity
  // of those runs' apps closes at `stoppedAt`, the time since the last checkpoint counted as
  // unconfirmed. Announces the apps whose activity became history.
  asio::awaitable<void> recoverStopped(std::set<RunID> runs, Date stoppedAt,
                                       ActivityStore::KeepOpen keepOpen);
  // At quit: closes the sessions waiting out their grace and waits a little for the writer.
  asio::awaitable<void> quit();

  // For tests: whether a checkpoint tick is scheduled.
  asio::awaitable<bool> isTicking();

  ActivityRecorder(const asio::any_io_executor& executor, Dependencies dependencies,
                   ActivityRecorderTunables tunables);

private:
  struct ClockReading {
    Date wall;
    Duration continuous;
    Duration suspending;
  };

  void reapplyCutoffs();
  void relabel();
  void write(const ActivityOutputs& outputs);
  void updateTicking();
  void armTick();
  void tick(std::uint64_t generation);
  void graceEnded(const AppID& app, const Uuid& token);
  void landed(std::uint64_t batch, const std::vector<std::optional<AppID>>& apps,
              HistoryWriter::Outcome outcome);
  void drainLandings();
  void rememberUnwritten(std::uint64_t batch, std::vector<HistoryLine> lines);
  ClockReading readClocks() const;
  std::vector<SessionRecord> unwrittenSessions() const;
  std::vector<RunRecord> unwrittenRuns() const;
  asio::awaitable<void> quitOnStrand();

  Dependencies dependencies_;
  const ActivityRecorderTunables tunables_;
  ActivityTracker tracker_;
  HistoryCutoffs appliedCutoffs_;
  std::optional<ClockReading> lastCheckpoint_;
  std::optional<Task<void>> checkpointTask_;
  std::uint64_t tickGeneration_ = 0;
  std::uint64_t nextBatch_ = 0;
  std::map<std::uint64_t, std::vector<HistoryLine>> unwritten_;  // by batch number, oldest first
  std::size_t unwrittenLines_ = 0;
  std::shared_ptr<ActivityLandings> landings_ = std::make_shared<ActivityLandings>();
};

}  // namespace pierwick
