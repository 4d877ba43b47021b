// ActivityStore: the only code that reads or changes the state folder's "history" folder. It
// holds finished records as JSON lines in one file per calendar month ("2025-03.jsonl", by each
// record's end date), every recording process's open activity in "open.json", the deletion
// cut-offs in "cutoffs.json", and ".lock", which serialises writers across processes.
//
// Several processes share one folder. Every change holds `writers()` and then the exclusive flock
// of ".lock" (lockHistory), and then "open.json"'s own locks; queries take the two file locks
// shared but wait at most 0.25 s for each, then read without them, and never fail: what cannot
// be read counts as empty. Month files are only appended to (fsync'd before the lock goes) except
// by clearing, which replaces them atomically. Everything here blocks: call it on the
// BlockingPool (the history writer's serial queue for changes).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/activity/activity_calendar.h"
#include "core/activity/file_version_key.h"
#include "core/activity/history_cutoffs.h"
#include "core/activity/open_activity.h"
#include "core/base/blocking_pool.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

// A history line with its text, encoded once when it is queued: a record that cannot be encoded
// never reaches a batch, where it would fail every later write.
struct EncodedLine {
  HistoryLine line;
  std::string text;
  // Nothing for a record holding a non-finite number.
  static std::optional<EncodedLine> of(HistoryLine line);
};

class ActivityStore {
public:
  using IsAlive = std::function<bool(const ProcessBirth&)>;
  using KeepOpen = std::function<bool(const OpenActivity& appPart)>;

  // Checks "open.json" at once: one that does not decode is moved aside and replaced by "[]".
  ActivityStore(BlockingPool& pool, const std::filesystem::path& stateFolder,
                ActivityCalendar calendar);
  ActivityStore(const ActivityStore&) = delete;
  ActivityStore& operator=(const ActivityStore&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  const ActivityCalendar& calendar() const { return calendar_; }

  // The sessions overlapping `window`: `live` (the caller's unwritten ones), the month files from
  // a month before the window on, and the open sessions of other processes' "open.json"
  // elements (live while `isAlive` says their owner runs), deduplicated, cut off and sorted by
  // start. `apps`, when given, keeps only those apps.
  std::vector<SessionRecord> sessions(const DateInterval& window,
                                      const std::vector<SessionRecord>& live,
                                      const ProcessBirth& owner, bool includeOwnOpen,
                                      const IsAlive& isAlive,
                                      const std::optional<std::set<AppID>>& apps);
  // The runs of `session`, from `live` and the month files, sorted by start.
  std::vector<RunRecord> runs(const SessionRecord& session, const std::vector<RunRecord>& live);
  // The current cut-offs, read again only when "cutoffs.json" changed; empty when it is missing
  // or unreadable.
  HistoryCutoffs cutoffs();

  // Held around every change of the folder in this process, before lockHistory.
  std::mutex& writers() { return writers_; }
  // Runs `body` under the exclusive lock of ".lock", waiting as long as it takes. Throws
  // PierwickError "open history lock" or "lock history", or what the body throws.
  template <class Body>
  auto lockHistory(Body body) -> std::invoke_result_t<Body&> {
    const FolderLock lock = lockFolder();
    return body();
  }
  // Appends `lines` (after the cut-offs) and replaces `owner`'s element of "open.json" with
  // `open`, or removes it. Call with writers() and lockHistory held. Throws the first error;
  // "open.json" is not touched when the append fails.
  void record(const std::vector<EncodedLine>& lines, const std::optional<OpenActivity>& open,
              const ProcessBirth& owner);

  // Records a cut-off at `date` (whole milliseconds) for `app` or every app and removes what
  // lies before it from the month files and "open.json". Takes the locks itself.
  void clear(const std::optional<AppID>& app, Date date);
  // Deletes the month files whose month ended at or before `date`; returns how many. Call with
  // writers() and lockHistory held.
  int pruneMonths(Date date);
  // Turns the open activity of ended owners into history, app by app: an app with a run in
  // `closingRuns` closes at `closeAt`; one that `keepOpen` claims stays open; others close at
  // their checkpoint. Returns the apps whose activity became history. Takes the locks itself.
  std::vector<AppID> recover(const ProcessBirth& owner, const IsAlive& isAlive,
                             const KeepOpen& keepOpen, const std::set<RunID>& closingRuns,
                             std::optional<Date> closeAt);

  // Whether that process still runs (same pid, start and boot, not a zombie).
  static bool isOwnerAlive(const ProcessBirth& owner);

private:
  class FolderLock {
  public:
    explicit FolderLock(int descriptor) : descriptor_(descriptor) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

  private:
    int descriptor_;
  };
  struct CachedMonthFile {
    FileVersionKey key;
    std::vector<HistoryLine> lines;
  };

  FolderLock lockFolder();
  std::vector<std::string> monthFileNames() const;
  std::string monthFileName(Date date) const;
  std::vector<HistoryLine> readMonthFile(const std::string& name);
  std::vector<HistoryLine> linesSince(Date date);
  HistoryCutoffs readCutoffsLeniently() const;
  std::vector<OpenActivity> readOpenForQuery() const;
  void append(const std::vector<EncodedLine>& lines);
  void updateOpen(const std::function<bool(std::vector<OpenActivity>&)>& change);

  const std::filesystem::path directory_;
  const ActivityCalendar calendar_;
  std::unique_ptr<SharedJSONFile<std::vector<OpenActivity>>> openFile_;
  std::mutex writers_;
  std::mutex cutoffsMutex_;
  std::optional<std::pair<FileVersionKey, HistoryCutoffs>> cutoffsCache_;
  std::mutex monthMutex_;
  std::map<std::string, CachedMonthFile> monthCache_;
};

}  // namespace pierwick
