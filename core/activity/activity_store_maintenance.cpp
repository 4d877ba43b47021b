// The ActivityStore operations that change history already written: clearing, pruning whole
// months by retention, and recovering the open activity that ended processes left behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/activity/activity_log.h"
#include "core/activity/activity_store.h"
#include "core/activity/history_codec.h"
#include "core/base/pierwick_error.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace fs = std::filesystem;

namespace {

// The whole file, or nothing when it does not exist; throws `whatFailed` with the real errno
// for any other failure.
std::optional<std::string> readWholeFile(const fs::path& path, const std::string& whatFailed) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw PierwickError::posix(whatFailed, errno);
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      const int error = errno;
      ::close(descriptor);
      throw PierwickError::posix(whatFailed, error);
    }
    if (count == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

std::string utcStamp(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Moves an undecodable "cutoffs.json" to a name nothing holds; never written over, since the
// copy may hold the only record of what was cleared.
void moveCutoffsAside(const fs::path& directory) {
  const std::string stamp = utcStamp(currentDate());
  fs::path target = directory / fmt::format("cutoffs.unreadable-{}.json", stamp);
  for (int counter = 2; fs::exists(target); ++counter) {
    target = directory / fmt::format("cutoffs.unreadable-{}-{}.json", stamp, counter);
  }
  if (::rename((directory / "cutoffs.json").c_str(), target.c_str()) != 0) {
    throw PierwickError::posix("rename cutoffs.json", errno);
  }
  activityLog().error("cutoffs.json was unreadable; moved it to {}", target.filename().string());
}

HistoryCutoffs readCutoffsForUpdate(const fs::path& directory) {
  const std::optional<std::string> bytes =
      readWholeFile(directory / "cutoffs.json", "cannot read cutoffs.json");
  if (!bytes) {
    return {};
  }
  try {
    return json::parse(*bytes).get<HistoryCutoffs>();
  } catch (const std::exception&) {
    moveCutoffsAside(directory);
    return {};
  }
}

// The month file's new content after the cut-offs, or nothing when nothing changed. Unreadable
// lines and unchanged lines stay byte for byte.
std::optional<std::string> contentAfterCutoffs(std::string_view bytes,
                                               const HistoryCutoffs& cutoffs) {
  std::string content;
  bool changed = false;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos) {
      end = bytes.size();
    }
    const std::string_view piece = bytes.substr(from, end - from);
    from = end + 1;
    if (piece.empty()) {
      continue;
    }
    const std::optional<HistoryLine> line = HistoryCodec::decodeLine(piece);
    if (!line) {
      content.append(piece).push_back('\n');
      continue;
    }
    const std::optional<HistoryLine> kept = cutoffs.apply(*line);
    if (!kept) {
      changed = true;
    } else if (*kept == *line) {
      content.append(piece).push_back('\n');
    } else {
      changed = true;
      content.append(HistoryCodec::encodeLine(*kept)).push_back('\n');
    }
  }
  if (!changed) {
    return std::nullopt;
  }
  return content;
}

}  // namespace

void ActivityStore::clear(const std::optional<AppID>& app, Date date) {
  const Date cut = HistoryCodec::roundedToMillisecond(date);
  const std::lock_guard writing(writers_);
  lockHistory([&] {
    HistoryCutoffs cutoffs = readCutoffsForUpdate(directory_);
    if (app) {
      cutoffs.apps.insert_or_assign(app->description(), cut);
    } else {
      cutoffs.all = cut;
      cutoffs.apps.clear();
    }
    // Written first: a clear that fails half-way still applies to every later read.
    writeAtomically(HistoryCodec::compactText(json(cutoffs)), directory_ / "cutoffs.json");
    for (const std::string& name : monthFileNames()) {
      const fs::path path = directory_ / name;
      const std::optional<std::string> bytes = readWholeFile(path, "read " + name);
      if (!bytes) {
        continue;
      }
      const std::optional<std::string> content = contentAfterCutoffs(*bytes, cutoffs);
      if (!content) {
        continue;
      }
      if (content->empty()) {
        if (::unlink(path.c_str()) != 0) {
          throw PierwickError::posix("remove " + name, errno);
        }
      } else {
        writeAtomically(*content, path);
      }
    }
    updateOpen([&cut, &app](std::vector<OpenActivity>& entries) {
      bool changed = false;
      for (OpenActivity& entry : entries) {
        OpenActivity cutEntry = entry.applyingCutoff(cut, app);
        if (cutEntry != entry) {
          entry = std::move(cutEntry);
          changed = true;
        }
      }
      return changed;
    });
  });
}

int ActivityStore::pruneMonths(Date date) {
  int deleted = 0;
  for (const std::string& name : monthFileNames()) {
    const int year = std::stoi(name.substr(0, 4));
    const int month = std::stoi(name.substr(5, 2));
    const std::optional<Date> start = calendar_.monthStart(year, month);
    if (!start) {
      continue;
    }
    const Date end = calendar_.adding(*start, ActivityCalendar::Unit::month, 1).value_or(*start);
    if (end > date) {
      continue;
    }
    if (::unlink((directory_ / name).c_str()) != 0) {
      throw PierwickError::posix("remove " + name, errno);
    }
    ++deleted;
  }
  return deleted;
}

std::vector<AppID> ActivityStore::recover(const ProcessBirth& owner, const IsAlive& isAlive,
                                          const KeepOpen& keepOpen,
                                          const std::set<RunID>& closingRuns,
                                          std::optional<Date> closeAt) {
  const std::lock_guard writing(writers_);
  return lockHistory([&] {
    const HistoryCutoffs cutoffs = readCutoffsLeniently();
    std::vector<AppID> closedApps;
    updateOpen([&](std::vector<OpenActivity>& entries) {
      std::vector<OpenActivity> next;
      for (const OpenActivity& entry : entries) {
        if (entry.owner == owner || isAlive(entry.owner)) {
          next.push_back(entry);
          continue;
        }
        OpenActivity left{entry.owner, entry.checkpoint, {}, {}};
        std::vector<EncodedLine> lines;
        for (const AppID& app : entry.apps()) {
          const OpenActivity part = entry.partOf(app);
          const bool stopped =
              std::any_of(part.runs.begin(), part.runs.end(),
                          [&](const OpenRun& run) { return closingRuns.contains(run.id); });
          if (!stopped && keepOpen(part)) {
            left.sessions.insert(left.sessions.end(), part.sessions.begin(), part.sessions.end());
            left.runs.insert(left.runs.end(), part.runs.begin(), part.runs.end());
            continue;
          }
          for (const HistoryLine& line : part.recoveredLines(stopped ? closeAt : std::nullopt)) {
            std::optional<HistoryLine> kept = cutoffs.apply(line);
            if (!kept) {
              continue;
            }
            if (std::optional<EncodedLine> encoded = EncodedLine::of(std::move(*kept))) {
              lines.push_back(std::move(*encoded));
            }
          }
          if (std::find(closedApps.begin(), closedApps.end(), app) == closedApps.end()) {
            closedApps.push_back(app);
          }
        }
        append(lines);
        if (!left.isEmpty()) {
          next.push_back(std::move(left));
        }
      }
      if (next == entries) {
        return false;
      }
      entries = std::move(next);
      return true;
    });
    return closedApps;
  });
}

}  // namespace pierwick
