// The activity history against its floors: decoding a 100,000-line month file next to nlohmann
// parsing the same lines alone; ActivityStore::record of 50 lines next to one write plus fsync of
// the same bytes and one atomic rename; a year of history (12 month files, 50,000 lines) queried
// cold (a new store, nothing cached) and warm; ActivityReport::make over 1,000 and 10,000
// sessions. The files live under $TMPDIR, so point that at the state folder's file system.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/activity/activity_report.h"
#include "core/activity/activity_store.h"
#include "core/activity/history_codec.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Date yearStart = Date{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
const ActivityCalendar calendar("UTC", "en_US");
const ProcessBirth owner{1, 2, 3, "bench"};

// Sessions and runs in the shape the tracker writes, spread evenly over the year from `first`.
std::vector<HistoryLine> linesOver(int count, Date first, std::chrono::seconds spacing) {
  std::vector<HistoryLine> lines;
  const AppID app = AppID::random();
  for (int index = 0; index < count; ++index) {
    const Date start = first + spacing * index;
    const Date end = start + 20min;
    if (index % 2 == 0) {
      SessionRecord session;
      session.id = SessionID::random();
      session.app = app;
      session.name = "Shop/web";
      session.tags = {"work", "client"};
      session.start = start;
      session.end = end;
      session.intervals = {{start, start + 10min}, {start + 12min, end}};
      session.runs = 2;
      lines.push_back(HistoryLine{session});
    } else {
      RunRecord run;
      run.id = RunID::random();
      run.app = app;
      run.service = "web";
      run.session = SessionID::random();
      run.start = start;
      run.end = end;
      run.awake = 1200;
      run.reason = RunEndReason::exited;
      run.exit = ExitStatus::exited(0);
      run.readyAfter = 1.5;
      lines.push_back(HistoryLine{run});
    }
  }
  return lines;
}

std::string fileOf(const std::vector<HistoryLine>& lines) {
  std::string bytes;
  for (const HistoryLine& line : lines) {
    bytes += HistoryCodec::encodeLine(line);
    bytes += '\n';
  }
  return bytes;
}

// A temporary state folder, removed when it goes.
class Folder {
public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "pierwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

void DecodeMonthFile(benchmark::State& state) {
  const std::string bytes = fileOf(linesOver(100'000, yearStart, 20s));
  for (auto _ : state) {
    benchmark::DoNotOptimize(HistoryCodec::decodeLines(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeMonthFile)->Unit(benchmark::kMillisecond);

// The floor: only nlohmann's parse of each line, no record built.
void ParseMonthFileLinesAlone(benchmark::State& state) {
  const std::string bytes = fileOf(linesOver(100'000, yearStart, 20s));
  for (auto _ : state) {
    std::size_t from = 0;
    while (from < bytes.size()) {
      const std::size_t end = bytes.find('\n', from);
      benchmark::DoNotOptimize(json::parse(std::string_view(bytes).substr(from, end - from)));
      from = end + 1;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ParseMonthFileLinesAlone)->Unit(benchmark::kMillisecond);

void RecordFiftyLines(benchmark::State& state) {
  Folder folder;
  BlockingPool pool(1);
  ActivityStore store(pool, folder.path(), calendar);
  std::vector<EncodedLine> lines;
  for (HistoryLine& line : linesOver(50, yearStart, 60s)) {
    lines.push_back(*EncodedLine::of(std::move(line)));
  }
  for (auto _ : state) {
    const std::lock_guard writing(store.writers());
    store.lockHistory([&] { store.record(lines, std::nullopt, owner); });
  }
}
BENCHMARK(RecordFiftyLines)->Unit(benchmark::kMicrosecond);

// The floor: the same bytes appended and fsync'd, and one small file replaced atomically.
void WriteFsyncAndRenameFloor(benchmark::State& state) {
  Folder folder;
  const std::string bytes = fileOf(linesOver(50, yearStart, 60s));
  const fs::path month = folder.path() / "2024-01.jsonl";
  for (auto _ : state) {
    const int descriptor = ::open(month.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(::write(descriptor, bytes.data(), bytes.size()));
    ::fsync(descriptor);
    ::close(descriptor);
    writeAtomically("[]", folder.path() / "open.json");
  }
}
BENCHMARK(WriteFsyncAndRenameFloor)->Unit(benchmark::kMicrosecond);

// A year of history: 12 month files holding 50,000 lines between them.
class YearOfHistory {
public:
  YearOfHistory() {
    const std::vector<HistoryLine> lines = linesOver(50'000, yearStart, 630s);
    std::map<std::string, std::string> files;
    for (const HistoryLine& line : lines) {
      const ActivityCalendar::Fields fields = calendar.fields(line.end());
      files[fmt::format("{:04}-{:02}.jsonl", fields.year, fields.month)] +=
          HistoryCodec::encodeLine(line) + "\n";
    }
    fs::create_directories(folder_.path() / "history");
    for (const auto& [name, bytes] : files) {
      writeAtomically(bytes, folder_.path() / "history" / name);
    }
  }
  const fs::path& path() const { return folder_.path(); }

private:
  Folder folder_;
};

const DateInterval wholeYear{yearStart, yearStart + 366 * 24h};

std::size_t queryYear(ActivityStore& store) {
  return store
      .sessions(
          wholeYear, {}, owner, false, [](const ProcessBirth&) { return false; }, std::nullopt)
      .size();
}

void QueryYearCold(benchmark::State& state) {
  const YearOfHistory history;
  BlockingPool pool(1);
  for (auto _ : state) {
    ActivityStore store(pool, history.path(), calendar);
    benchmark::DoNotOptimize(queryYear(store));
  }
}
BENCHMARK(QueryYearCold)->Unit(benchmark::kMillisecond);

void QueryYearWarm(benchmark::State& state) {
  const YearOfHistory history;
  BlockingPool pool(1);
  ActivityStore store(pool, history.path(), calendar);
  queryYear(store);
  for (auto _ : state) {
    benchmark::DoNotOptimize(queryYear(store));
  }
}
BENCHMARK(QueryYearWarm)->Unit(benchmark::kMillisecond);

void MakeReport(benchmark::State& state) {
  std::vector<SessionRecord> sessions;
  ProjectNames names;
  ProjectTags tags;
  const int count = static_cast<int>(state.range(0));
  std::vector<AppID> apps(20);
  for (AppID& app : apps) {
    app = AppID::random();
  }
  for (int index = 0; index < count; ++index) {
    SessionRecord session;
    session.id = SessionID::random();
    session.app = apps[static_cast<std::size_t>(index % 20)];
    // Spread over one month, some across midnight.
    session.start = yearStart + std::chrono::seconds(index * (31 * 86400 / count)) + 22h;
    session.end = session.start + 3h;
    session.intervals = {{session.start, session.start + 1h}, {session.start + 2h, session.end}};
    names[session.app] = fmt::format("Project {}", index % 20);
    tags[session.app] = {"work"};
    sessions.push_back(std::move(session));
  }
  const DateInterval month{yearStart, yearStart + 31 * 24h};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ActivityReport::make(sessions, month, ActivityGrouping::project, names, tags, calendar));
  }
}
BENCHMARK(MakeReport)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pierwick
