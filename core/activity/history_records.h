// The finished records of the activity history: one SessionRecord per working session of a
// project, one RunRecord per run of one of its services, and HistoryLine, either of them, the
// unit written to and read from the month files (history_codec.h). Instants are Dates; every
// duration is double seconds, and a runtime is always awake time, never a wall-clock span.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/identifiers.h"
#include "core/base/json_fwd.h"
#include "core/process/exit_status.h"

namespace pierwick {

struct SessionID {
  Uuid raw;
  static SessionID random() { return SessionID{Uuid::random()}; }
  std::string description() const { return raw.lowercaseText(); }
  auto operator<=>(const SessionID&) const = default;
};

// Seconds from `from` to `to`, negative when `to` comes first.
double secondsBetween(Date from, Date to);
// `date` moved by `seconds`, at the nanosecond.
Date addingSeconds(Date date, double seconds);

struct DateInterval {
  Date start;
  Date end;
  bool operator==(const DateInterval&) const = default;
};

// A span during which the computer was awake and at least one of a session's runs was alive.
struct AwakeInterval {
  Date start;
  Date end;

  // end − start in seconds; 0 when the end comes first.
  double duration() const;
  // The part inside `window`, or nothing when that part is empty or a single instant.
  std::optional<AwakeInterval> clipped(const DateInterval& window) const;
  // This interval without `gap`: zero, one or two intervals; unchanged unless they overlap.
  std::vector<AwakeInterval> subtracting(const AwakeInterval& gap) const;
  bool operator==(const AwakeInterval&) const = default;
};

// The awake seconds of `intervals` inside [from, to]; 0 unless `to` is later than `from`.
double awakeSeconds(const std::vector<AwakeInterval>& intervals, Date from, Date to);

struct SessionRecord {
  SessionID id;
  AppID app;
  std::string name;               // the project's display name when recorded
  std::vector<std::string> tags;  // the project's library tags when recorded
  Date start;                     // when its first run opened
  Date end;                       // when its last run ended
  std::vector<AwakeInterval> intervals;
  double unconfirmed = 0;  // trailing seconds of a recovered session that may or may not have run
  std::int64_t runs = 0;
  std::int64_t crashes = 0;
  std::int64_t restarts = 0;
  bool recovered = false;  // closed by crash recovery, not by the tracker
  bool isLive = false;     // built from open activity for a query; never written

  // The awake time: the sum of the intervals' durations.
  double runtime() const;
  // Whether the session overlaps `window`; a zero-length session at the window's start does.
  bool overlaps(const DateInterval& window) const;
  bool operator==(const SessionRecord&) const = default;
};

enum class RunEndReason { requested, crashed, exited, failedToStart, recovered };
std::string_view runEndReasonText(RunEndReason reason);
// Nothing for any text but the five reasons' own, compared case-sensitively.
std::optional<RunEndReason> runEndReasonFromText(std::string_view text);

struct RunRecord {
  RunID id;
  AppID app;
  std::string service;
  std::optional<SessionID> session;  // absent for a failed start while the app had no session
  Date start;
  Date end;
  double awake = 0;
  RunEndReason reason = RunEndReason::requested;
  std::optional<ExitStatus> exit;
  bool automatic = false;            // an automatic restart ("auto" in JSON)
  std::optional<double> readyAfter;  // seconds from start until first seen ready
  bool isLive = false;
  bool operator==(const RunRecord&) const = default;
};

// One history record of either kind; the case order is run, then session.
struct HistoryLine {
  std::variant<RunRecord, SessionRecord> record;

  const AppID& app() const;
  Date start() const;
  Date end() const;
  bool isLive() const;
  bool operator==(const HistoryLine&) const = default;
};

// `items` ordered by start, earliest first; equal starts keep their order.
template <class Item>
std::vector<Item> sortedByStart(std::vector<Item> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& left, const Item& right) { return left.start < right.start; });
  return items;
}

}  // namespace pierwick

template <>
struct std::hash<pierwick::SessionID> {
  std::size_t operator()(const pierwick::SessionID& id) const noexcept {
    return std::hash<pierwick::Uuid>{}(id.raw);
  }
};
