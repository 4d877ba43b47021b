#include "core/activity/activity_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/activity/activity_log.h"
#include "core/activity/history_codec.h"
#include "core/activity/history_dedupe.h"
#include "core/base/pierwick_error.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t readLimit = std::uint64_t{1} << 30;
constexpr Duration queryLockLimit = Duration::milliseconds(250);

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2025-03.jsonl": four digits, a hyphen, two digits of a month 1 to 12.
bool isMonthFileName(std::string_view name) {
  constexpr std::string_view suffix = ".jsonl";
  if (name.size() != 7 + suffix.size() || !name.ends_with(suffix) || name[4] != '-') {
    return false;
  }
  const std::string_view year = name.substr(0, 4);
  const std::string_view month = name.substr(5, 2);
  if (!allDigits(year) || !allDigits(month)) {
    return false;
  }
  const int number = (month[0] - '0') * 10 + (month[1] - '0');
  return number >= 1 && number <= 12;
}

// A shared lock on `path` for a query, held until the descriptor closes; the read goes on
// without it when the file is missing or the lock stays busy.
class QueryLock {
public:
  explicit QueryLock(const fs::path& path) : descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (descriptor_ >= 0) {
      held_ = lockSharedWithin(descriptor_, queryLockLimit);
    }
  }
  QueryLock(const QueryLock&) = delete;
  QueryLock& operator=(const QueryLock&) = delete;
  ~QueryLock() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  bool isBusy() const { return descriptor_ >= 0 && !held_; }

private:
  int descriptor_;
  bool held_ = false;
};

class Descriptor {
public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value_ >= 0) {
      ::close(value_);
    }
  }
  int get() const { return value_; }

private:
  int value_;
};

// Whether the file ends with a line feed; an empty file counts as one.
bool endsWithLineFeed(int descriptor, const std::string& name) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    throw PierwickError::posix("stat " + name, errno);
  }
  if (status.st_size == 0) {
    return true;
  }
  char last = 0;
  ssize_t count = 0;
  do {
    count = ::pread(descriptor, &last, 1, status.st_size - 1);
  } while (count < 0 && errno == EINTR);
  if (count != 1) {
    throw PierwickError::posix("read " + name, count < 0 ? errno : EIO);
  }
  return last == '\n';
}

void writeAll(int descriptor, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t written = ::write(descriptor, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw PierwickError::posix("write " + name, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::vector<OpenActivity> decodeOpen(std::string_view bytes) {
  return json::parse(bytes).get<std::vector<OpenActivity>>();
}

std::string encodeOpen(const std::vector<OpenActivity>& entries) {
  return HistoryCodec::prettyText(json(entries));
}

SessionRecord sessionOfOpenEntry(const OpenActivity& entry, const OpenSession& open, bool live) {
  SessionRecord record;
  record.id = open.id;
  record.app = open.app;
  record.name = open.name;
  record.tags = open.tags;
  record.start = open.start;
  record.end = open.lastStop.value_or(entry.checkpoint);
  record.intervals = open.intervalsUntil(entry.checkpoint);
  record.runs = open.runs;
  record.crashes = open.crashes;
  record.restarts = open.restarts;
  record.isLive = live;
  return record;
}

}  // namespace

std::optional<EncodedLine> EncodedLine::of(HistoryLine line) {
  try {
    std::string text = HistoryCodec::encodeLine(line);
    return EncodedLine{std::move(line), std::move(text)};
  } catch (const UnencodableRecordError&) {
    return std::nullopt;
  }
}

ActivityStore::FolderLock::~FolderLock() { ::close(descriptor_); }

ActivityStore::ActivityStore(BlockingPool& pool, const fs::path& stateFolder,
                             ActivityCalendar calendar)
    : directory_(stateFolder / "history"),
      calendar_(std::move(calendar)),
      openFile_(SharedJSONFile<std::vector<OpenActivity>>::openHere(
          pool, directory_ / "open.json", {}, UnreadableFilePolicy::preserve,
          StateFileAccess::readWrite, encodeOpen, decodeOpen)) {}

ActivityStore::FolderLock ActivityStore::lockFolder() {
  createPrivateFolders(directory_);
  const int descriptor = ::open((directory_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw PierwickError::posix("open history lock", errno);
  }
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      ::close(descriptor);
      throw PierwickError::posix("lock history", error);
    }
  }
  return FolderLock(descriptor);
}

std::vector<std::string> ActivityStore::monthFileNames() const {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(directory_, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (isMonthFileName(name)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ActivityStore::monthFileName(Date date) const {
  const ActivityCalendar::Fields fields = calendar_.fields(date);
  return fmt::format("{:04}-{:02}.jsonl", fields.year, fields.month);
}

std::vector<HistoryLine> ActivityStore::readMonthFile(const std::string& name) {
  const fs::path path = directory_ / name;
  const std::optional<FileVersionKey> key = FileVersionKey::of(path);
  if (!key) {
    return {};
  }
  {
    const std::lock_guard guard(monthMutex_);
    if (const auto found = monthCache_.find(name);
        found != monthCache_.end() && found->second.key == *key) {
      return found->second.lines;
    }
  }
  const auto bytes = readRegularFile(path, readLimit, SymbolicLinks::keep);
  if (!bytes) {
    return {};
  }
  HistoryCodec::DecodedLines decoded = HistoryCodec::decodeLines(*bytes);
  if (decoded.unreadable > 0) {
    activityLog().error("skipped {} unreadable lines in {}", decoded.unreadable, name);
  }
  const std::lock_guard guard(monthMutex_);
  monthCache_.insert_or_assign(name, CachedMonthFile{*key, decoded.lines});
  return std::move(decoded.lines);
}

std::vector<HistoryLine> ActivityStore::linesSince(Date date) {
  const Date from = calendar_.adding(date, ActivityCalendar::Unit::month, -1).value_or(date);
  const std::string first = monthFileName(from);
  const std::vector<std::string> names = monthFileNames();
  std::vector<HistoryLine> lines;
  for (const std::string& name : names) {
    if (name >= first) {
      std::vector<HistoryLine> month = readMonthFile(name);
      lines.insert(lines.end(), std::make_move_iterator(month.begin()),
                   std::make_move_iterator(month.end()));
    }
  }
  const std::lock_guard guard(monthMutex_);
  std::erase_if(monthCache_, [&names](const auto& entry) {
    return !std::binary_search(names.begin(), names.end(), entry.first);
  });
  return lines;
}

HistoryCutoffs ActivityStore::readCutoffsLeniently() const {
  const auto bytes = readRegularFile(directory_ / "cutoffs.json", readLimit, SymbolicLinks::keep);
  if (!bytes) {
    return {};
  }
  try {
    return json::parse(*bytes).get<HistoryCutoffs>();
  } catch (const std::exception&) {
    activityLog().error("cutoffs.json is unreadable; ignoring it");
    return {};
  }
}

HistoryCutoffs ActivityStore::cutoffs() {
  const std::optional<FileVersionKey> key = FileVersionKey::of(directory_ / "cutoffs.json");
  if (!key) {
    return {};
  }
  {
    const std::lock_guard guard(cutoffsMutex_);
    if (cutoffsCache_ && cutoffsCache_->first == *key) {
      return cutoffsCache_->second;
    }
  }
  HistoryCutoffs read = readCutoffsLeniently();
  const std::lock_guard guard(cutoffsMutex_);
  cutoffsCache_.emplace(*key, read);
  return read;
}

std::vector<OpenActivity> ActivityStore::readOpenForQuery() const {
  const QueryLock lock(directory_ / "open.json.lock");
  const auto bytes = readRegularFile(directory_ / "open.json", readLimit, SymbolicLinks::keep);
  if (!bytes) {
    return {};
  }
  try {
    return decodeOpen(*bytes);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<SessionRecord> ActivityStore::sessions(const DateInterval& window,
                                                   const std::vector<SessionRecord>& live,
                                                   const ProcessBirth& owner, bool includeOwnOpen,
                                                   const IsAlive& isAlive,
                                                   const std::optional<std::set<AppID>>& apps) {
  const QueryLock lock(directory_ / ".lock");
  if (lock.isBusy()) {
    activityLog().debug("history lock busy; reading without it");
  }
  const std::vector<OpenActivity> open = readOpenForQuery();
  std::vector<HistoryLine> lines;
  for (const SessionRecord& session : live) {
    lines.push_back(HistoryLine{session});
  }
  std::vector<HistoryLine> written = linesSince(window.start);
  lines.insert(lines.end(), std::make_move_iterator(written.begin()),
               std::make_move_iterator(written.end()));
  for (const OpenActivity& entry : open) {
    if (entry.owner == owner && !includeOwnOpen) {
      continue;
    }
    const bool alive = isAlive(entry.owner);
    for (const OpenSession& session : entry.sessions) {
      lines.push_back(HistoryLine{sessionOfOpenEntry(entry, session, alive)});
    }
  }
  const HistoryCutoffs cutoffs = readCutoffsLeniently();
  std::vector<SessionRecord> result;
  for (const HistoryLine& line : HistoryDedupe::dedupe(std::move(lines))) {
    const std::optional<HistoryLine> kept = cutoffs.apply(line);
    const auto* session = kept ? std::get_if<SessionRecord>(&kept->record) : nullptr;
    if (!session || (apps && !apps->contains(session->app))) {
      continue;
    }
    if (session->start < window.end && session->end >= window.start) {
      result.push_back(*session);
    }
  }
  return sortedByStart(std::move(result));
}

std::vector<RunRecord> ActivityStore::runs(const SessionRecord& session,
                                           const std::vector<RunRecord>& live) {
  const QueryLock lock(directory_ / ".lock");
  const HistoryCutoffs cutoffs = readCutoffsLeniently();
  std::vector<HistoryLine> lines;
  const auto keep = [&session, &lines](HistoryLine line) {
    const auto* run = std::get_if<RunRecord>(&line.record);
    if (run && run->session == session.id) {
      lines.push_back(std::move(line));
    }
  };
  for (const RunRecord& run : live) {
    keep(HistoryLine{run});
  }
  for (HistoryLine& line : linesSince(session.start)) {
    keep(std::move(line));
  }
  std::vector<RunRecord> result;
  for (const HistoryLine& line : HistoryDedupe::dedupe(std::move(lines))) {
    if (std::optional<HistoryLine> kept = cutoffs.apply(line)) {
      result.push_back(std::get<RunRecord>(kept->record));
    }
  }
  return sortedByStart(std::move(result));
}

void ActivityStore::append(const std::vector<EncodedLine>& lines) {
  if (lines.empty()) {
    return;
  }
  createPrivateFolders(directory_);
  std::map<std::string, std::string> dataByMonth;
  for (const EncodedLine& line : lines) {
    std::string& data = dataByMonth[monthFileName(line.line.end())];
    data += line.text;
    data += '\n';
  }
  for (auto& [name, data] : dataByMonth) {
    const Descriptor file(
        ::open((directory_ / name).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      throw PierwickError::posix("open " + name, errno);
    }
    // A line a crash left unfinished stays a line of its own, skipped when read.
    if (!endsWithLineFeed(file.get(), name)) {
      data.insert(data.begin(), '\n');
    }
    writeAll(file.get(), data, name);
    if (::fsync(file.get()) != 0) {
      throw PierwickError::posix("fsync " + name, errno);
    }
  }
}

void ActivityStore::updateOpen(const std::function<bool(std::vector<OpenActivity>&)>& change) {
  openFile_->updateHere(IfUndecodable::proceed,
                        [&change](std::vector<OpenActivity>& entries) { return change(entries); });
}

void ActivityStore::record(const std::vector<EncodedLine>& lines,
                           const std::optional<OpenActivity>& open, const ProcessBirth& owner) {
  const HistoryCutoffs cutoffs = readCutoffsLeniently();
  std::vector<EncodedLine> kept;
  kept.reserve(lines.size());
  for (const EncodedLine& line : lines) {
    std::optional<HistoryLine> cut = cutoffs.apply(line.line);
    if (!cut) {
      continue;
    }
    if (*cut == line.line) {
      kept.push_back(line);
    } else if (std::optional<EncodedLine> trimmed = EncodedLine::of(std::move(*cut))) {
      kept.push_back(std::move(*trimmed));
    }
  }
  append(kept);
  std::optional<OpenActivity> entry;
  if (open) {
    entry = open->applyingCutoffs(cutoffs);
  }
  updateOpen([&entry, &owner](std::vector<OpenActivity>& entries) {
    std::vector<OpenActivity> next;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(next),
                 [&owner](const OpenActivity& element) { return element.owner != owner; });
    if (entry) {
      next.push_back(*entry);
    }
    if (next == entries) {
      return false;
    }
    entries = std::move(next);
    return true;
  });
}

bool ActivityStore::isOwnerAlive(const ProcessBirth& owner) {
  return owner.pid > 0 && owner.isAlive();
}

}  // namespace pierwick
