#include "core/process/run_ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "core/base/pierwick_error.h"
#include "core/base/uuid.h"

namespace pierwick {
namespace {

constexpr const char* fileName = "running.json";

// An flock on the lock file, released when it goes.
class FileLock {
public:
  FileLock(const std::filesystem::path& path, int operation) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
      return;
    }
    while (::flock(descriptor_, operation) != 0) {
      if (errno != EINTR) {
        ::close(descriptor_);
        descriptor_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool isHeld() const { return descriptor_ >= 0; }

private:
  int descriptor_ = -1;
};

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 65536> buffer;
  ssize_t count = 0;
  while ((count = ::read(descriptor, buffer.data(), buffer.size())) != 0) {
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(descriptor);
      return std::nullopt;
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return text;
}

std::vector<LedgerEntry> decode(const std::string& text) {
  return json::parse(text).get<std::vector<LedgerEntry>>();
}

// Writes `text` to a temporary sibling, flushed to disk with the file's kept mode, then renames
// it over `path`; the temporary file never outlives a failure.
void writeAtomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary =
      path.parent_path() /
      fmt::format(".{}.{}", path.filename().string(), Uuid::random().lowercaseText());
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw PierwickError::posix("could not write " + path.filename().string(), errno);
  }
  std::string_view rest(text);
  int failure = 0;
  while (!rest.empty() && failure == 0) {
    const ssize_t written = ::write(descriptor, rest.data(), rest.size());
    if (written > 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && ::fsync(descriptor) != 0) {
    failure = errno;
  }
  ::close(descriptor);
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlink(temporary.c_str());
    throw PierwickError::posix("could not write " + path.filename().string(), failure);
  }
}

std::vector<ProcessBirth> withoutRoot(const std::vector<ProcessBirth>& births,
                                      const ProcessBirth& root) {
  std::vector<ProcessBirth> kept;
  for (const ProcessBirth& birth : births) {
    // Pid and start decide, as everywhere: a root recorded without its boot id is still it.
    if (birth.pid != root.pid || birth.startSec != root.startSec ||
        birth.startUsec != root.startUsec) {
      kept.push_back(birth);
    }
  }
  return kept;
}

}  // namespace

LedgerEntry LedgerEntry::make(AppID app, std::string service, RunID runID, ProcessBirth root,
                              std::int32_t pgid, std::vector<ProcessBirth> descendants,
                              Date recordedAt) {
  return LedgerEntry{
      app,         std::move(service),     runID,      std::move(root),
      pgid,        std::move(descendants), recordedAt, ProcessBirth::current(::getpid()),
      std::nullopt};
}

std::vector<ProcessBirth> LedgerEntry::births() const {
  std::vector<ProcessBirth> all{root};
  all.insert(all.end(), descendants.begin(), descendants.end());
  return all;
}

bool LedgerEntry::isLive() const {
  if (owner && owner->isAlive()) {
    return false;
  }
  return std::ranges::any_of(births(), &ProcessBirth::isAlive);
}

void to_json(json& value, const LedgerEntry& entry) {
  value = json{{"app", entry.app},
               {"service", entry.service},
               {"runID", entry.runID},
               {"root", entry.root},
               {"pgid", entry.pgid},
               {"descendants", entry.descendants},
               {"recordedAt", entry.recordedAt}};
  putOptional(value, "owner", entry.owner);
  if (entry.kind) {
    value["kind"] = *entry.kind == LedgerKind::action ? "action" : "service";
  }
}

void from_json(const json& value, LedgerEntry& entry) {
  entry.app = getRequired<AppID>(value, "app");
  entry.service = getRequired<std::string>(value, "service");
  entry.runID = getRequired<RunID>(value, "runID");
  entry.root = getRequired<ProcessBirth>(value, "root");
  entry.pgid = getRequired<std::int32_t>(value, "pgid");
  entry.descendants = getRequired<std::vector<ProcessBirth>>(value, "descendants");
  entry.recordedAt = getRequired<Date>(value, "recordedAt");
  entry.owner = getOptional<ProcessBirth>(value, "owner");
  entry.kind.reset();
  if (const std::optional<std::string> kind = getOptional<std::string>(value, "kind")) {
    if (*kind == "action") {
      entry.kind = LedgerKind::action;
    } else if (*kind == "service") {
      entry.kind = LedgerKind::service;
    } else {
      throw DecodeError("unknown ledger kind \"" + *kind + "\"");
    }
  }
}

RunLedger::RunLedger(const std::filesystem::path& stateFolder)
    : location_(stateFolder / fileName), lockLocation_(stateFolder / "running.json.lock") {
  std::lock_guard guard(mutex_);
  const FileLock lock(lockLocation_, LOCK_EX);
  if (!lock.isHeld()) {
    return;
  }
  const std::optional<std::string> text = readWhole(location_);
  if (!text) {
    return;
  }
  try {
    decode(*text);
  } catch (const std::exception&) {
    // Kept for a person to look at, never deleted; the ledger starts empty.
    std::filesystem::path aside = location_;
    aside += ".corrupt";
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);
    std::filesystem::rename(location_, aside, ignored);
  }
}

std::optional<std::vector<LedgerEntry>> RunLedger::readUnlocked() const {
  const std::optional<std::string> text = readWhole(location_);
  if (!text) {
    return std::nullopt;
  }
  try {
    return decode(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<LedgerEntry> RunLedger::entries() const {
  std::lock_guard guard(mutex_);
  // Without the lock the read goes on all the same: the file is only ever replaced whole.
  const FileLock lock(lockLocation_, LOCK_SH);
  return readUnlocked().value_or(std::vector<LedgerEntry>());
}

std::vector<LedgerEntry> RunLedger::liveEntries() const {
  std::vector<LedgerEntry> live = entries();
  std::erase_if(live, [](const LedgerEntry& entry) { return !entry.isLive(); });
  return live;
}

bool RunLedger::update(const Change& change, bool writeAlways) {
  std::lock_guard guard(mutex_);
  const FileLock lock(lockLocation_, LOCK_EX);
  if (!lock.isHeld()) {
    throw PierwickError(PierwickError::Code::ioError, std::string("could not lock ") + fileName);
  }
  std::vector<LedgerEntry> list = readUnlocked().value_or(std::vector<LedgerEntry>());
  const bool changed = change(list);
  if (!changed && !writeAlways) {
    return false;
  }
  writeAtomically(location_, prettyJSON(json(list)));
  return true;
}

void RunLedger::record(const LedgerEntry& entry) {
  update(
      [&entry](std::vector<LedgerEntry>& list) {
        std::erase_if(list, [&entry](const LedgerEntry& old) { return old.runID == entry.runID; });
        list.push_back(entry);
        return true;
      },
      true);
}

void RunLedger::setDescendants(const RunID& runID, const std::vector<ProcessBirth>& descendants) {
  update(
      [&](std::vector<LedgerEntry>& list) {
        const auto found = std::ranges::find(list, runID, &LedgerEntry::runID);
        if (found != list.end()) {
          found->descendants = withoutRoot(descendants, found->root);
        }
        return true;
      },
      true);
}

void RunLedger::remove(const RunID& runID) {
  update(
      [&runID](std::vector<LedgerEntry>& list) {
        std::erase_if(list, [&runID](const LedgerEntry& entry) { return entry.runID == runID; });
        return true;
      },
      true);
}

bool RunLedger::refreshDescendants(const std::map<RunID, std::vector<ProcessBirth>>& descendants) {
  return update(
      [&descendants](std::vector<LedgerEntry>& list) {
        bool changed = false;
        for (LedgerEntry& entry : list) {
          const auto found = descendants.find(entry.runID);
          if (found == descendants.end()) {
            continue;
          }
          std::vector<ProcessBirth> fresh = withoutRoot(found->second, entry.root);
          if (fresh != entry.descendants) {
            entry.descendants = std::move(fresh);
            changed = true;
          }
        }
        return changed;
      },
      false);
}

}  // namespace pierwick
