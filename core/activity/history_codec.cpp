#include "core/activity/history_codec.h"

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/base/utc_seconds.h"

namespace pierwick::HistoryCodec {
namespace {

using namespace std::chrono;

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// Integer division of `value` by `divisor`, the quotient rounded half away from zero.
std::int64_t roundedQuotient(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  const std::int64_t remainder = value % divisor;
  if (remainder * 2 >= divisor) {
    return quotient + 1;
  }
  if (remainder * 2 <= -divisor) {
    return quotient - 1;
  }
  return quotient;
}

[[noreturn]] void failDate(std::string_view text) {
  throw DecodeError("not an ISO-8601 date: " + std::string(text));
}

// The nanoseconds of a fraction's digits ("25" is 250,000,000); digits past the ninth only decide
// the rounding to the millisecond, which comes later, so they are dropped.
std::int64_t fractionNanoseconds(std::string_view digits) {
  std::int64_t nanoseconds = 0;
  for (std::size_t index = 0; index < 9; ++index) {
    nanoseconds = nanoseconds * 10 + (index < digits.size() ? digits[index] - '0' : 0);
  }
  return nanoseconds;
}

const json& requireKey(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodeError(fmt::format("missing key \"{}\"", key));
  }
  return *found;
}

// The value under `key` unless the key is absent or null.
const json* optionalKey(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return nullptr;
  }
  return &*found;
}

const std::string& asString(const json& value) {
  if (!value.is_string()) {
    throw DecodeError("expected a string");
  }
  return value.get_ref<const std::string&>();
}

double asNumber(const json& value) {
  if (!value.is_number()) {
    throw DecodeError("expected a number");
  }
  return value.get<double>();
}

std::int64_t asInteger(const json& value) {
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    throw DecodeError("integer out of range");
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::trunc(number) == number && std::abs(number) < 9.2e18) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw DecodeError("expected a whole number");
}

bool asBool(const json& value) {
  if (!value.is_boolean()) {
    throw DecodeError("expected true or false");
  }
  return value.get<bool>();
}

json uuidJSON(const Uuid& uuid) { return uuid.uppercaseText(); }

json finiteNumber(double value) {
  if (!std::isfinite(value)) {
    throw UnencodableRecordError("a history record holds a number that is not finite");
  }
  return value;
}

// The written runtime counts whole milliseconds, so it equals what a reader computes from the
// written interval dates.
double writtenRuntime(const std::vector<AwakeInterval>& intervals) {
  std::int64_t milliseconds = 0;
  for (const AwakeInterval& interval : intervals) {
    const std::int64_t length =
        millisecondsSince1970(interval.end) - millisecondsSince1970(interval.start);
    if (length > 0) {
      milliseconds += length;
    }
  }
  return static_cast<double>(milliseconds) / 1000;
}

json sessionJSON(const SessionRecord& session) {
  json tags = json::array();
  for (const std::string& tag : session.tags) {
    tags.push_back(tag);
  }
  return json{{"app", uuidJSON(session.app.raw)},
              {"crashes", session.crashes},
              {"end", dateText(session.end)},
              {"id", uuidJSON(session.id.raw)},
              {"intervals", intervalsJSON(session.intervals)},
              {"kind", "session"},
              {"name", session.name},
              {"recovered", session.recovered},
              {"restarts", session.restarts},
              {"runs", session.runs},
              {"runtime", writtenRuntime(session.intervals)},
              {"start", dateText(session.start)},
              {"tags", std::move(tags)},
              {"unconfirmed", finiteNumber(session.unconfirmed)},
              {"v", 1}};
}

json runJSON(const RunRecord& run) {
  json object{{"app", uuidJSON(run.app.raw)},
              {"auto", run.automatic},
              {"awake", finiteNumber(run.awake)},
              {"end", dateText(run.end)},
              {"id", uuidJSON(run.id.raw)},
              {"kind", "run"},
              {"reason", std::string(runEndReasonText(run.reason))},
              {"service", run.service},
              {"start", dateText(run.start)},
              {"v", 1}};
  if (run.session) {
    object["session"] = uuidJSON(run.session->raw);
  }
  if (run.exit) {
    object["exit"] = *run.exit;
  }
  if (run.readyAfter) {
    object["readyAfter"] = finiteNumber(*run.readyAfter);
  }
  return object;
}

SessionRecord sessionFromJSON(const json& object) {
  SessionRecord session;
  session.id = SessionID{uuidFromJSON(requireKey(object, "id"))};
  session.app = AppID{uuidFromJSON(requireKey(object, "app"))};
  if (const json* name = optionalKey(object, "name")) {
    session.name = asString(*name);
  }
  if (const json* tags = optionalKey(object, "tags")) {
    if (!tags->is_array()) {
      throw DecodeError("tags are an array");
    }
    for (const json& tag : *tags) {
      session.tags.push_back(asString(tag));
    }
  }
  session.start = dateFromJSON(requireKey(object, "start"));
  session.end = dateFromJSON(requireKey(object, "end"));
  if (const json* intervals = optionalKey(object, "intervals")) {
    session.intervals = intervalsFromJSON(*intervals);
  }
  if (const json* unconfirmed = optionalKey(object, "unconfirmed")) {
    session.unconfirmed = asNumber(*unconfirmed);
  }
  const auto counter = [&object](std::string_view key) -> std::int64_t {
    const json* value = optionalKey(object, key);
    return value ? asInteger(*value) : 0;
  };
  session.runs = counter("runs");
  session.crashes = counter("crashes");
  session.restarts = counter("restarts");
  if (const json* recovered = optionalKey(object, "recovered")) {
    session.recovered = asBool(*recovered);
  }
  return session;
}

RunRecord runFromJSON(const json& object) {
  RunRecord run;
  run.id = RunID{uuidFromJSON(requireKey(object, "id"))};
  run.app = AppID{uuidFromJSON(requireKey(object, "app"))};
  run.service = asString(requireKey(object, "service"));
  if (const json* session = optionalKey(object, "session")) {
    run.session = SessionID{uuidFromJSON(*session)};
  }
  run.start = dateFromJSON(requireKey(object, "start"));
  run.end = dateFromJSON(requireKey(object, "end"));
  run.awake = asNumber(requireKey(object, "awake"));
  const std::optional<RunEndReason> reason =
      runEndReasonFromText(asString(requireKey(object, "reason")));
  if (!reason) {
    throw DecodeError("unknown run end reason");
  }
  run.reason = *reason;
  if (const json* exit = optionalKey(object, "exit")) {
    run.exit = exit->get<ExitStatus>();
  }
  run.automatic = asBool(requireKey(object, "auto"));
  if (const json* readyAfter = optionalKey(object, "readyAfter")) {
    run.readyAfter = asNumber(*readyAfter);
  }
  return run;
}

std::optional<HistoryLine> lineFromJSON(const json& object) {
  const auto version = object.find("v");
  const auto kind = object.find("kind");
  if (version == object.end() || kind == object.end() || !kind->is_string()) {
    return std::nullopt;
  }
  if (asInteger(*version) != 1) {
    return std::nullopt;
  }
  const std::string& kindText = kind->get_ref<const std::string&>();
  if (kindText == "run") {
    return HistoryLine{runFromJSON(object)};
  }
  if (kindText == "session") {
    return HistoryLine{sessionFromJSON(object)};
  }
  return std::nullopt;
}

}  // namespace

std::int64_t millisecondsSince1970(Date date) {
  return roundedQuotient(duration_cast<nanoseconds>(date.time_since_epoch()).count(),
                         nanosecondsPerMillisecond);
}

Date roundedToMillisecond(Date date) {
  return Date{duration_cast<Date::duration>(milliseconds{millisecondsSince1970(date)})};
}

std::string dateText(Date date) {
  const std::int64_t total = millisecondsSince1970(date);
  // Floor division, so an instant before 1970 counts its fraction forward from the second below.
  std::int64_t whole = total / 1000;
  if (total % 1000 < 0) {
    --whole;
  }
  const std::int64_t fraction = total - whole * 1000;
  std::string text = utcSecondsText(UTCSeconds{seconds{whole}});
  text.pop_back();
  return fmt::format("{}.{:03}Z", text, fraction);
}

Date parseDate(std::string_view text) {
  // The fraction is dropped here and read below, which spares a copy of every date read.
  const std::optional<UTCSeconds> base = parseUTCSeconds(text, SecondFractions::dropped);
  if (!base) {
    failDate(text);
  }
  const std::int64_t fraction =
      text[19] == '.' ? fractionNanoseconds(text.substr(20, text.size() - 21)) : 0;
  // Date counts nanoseconds in 64 bits: about the years 1678 to 2262.
  constexpr std::int64_t reach = 9'000'000'000;
  const std::int64_t secondsValue = base->time_since_epoch().count();
  if (secondsValue > reach || secondsValue < -reach) {
    failDate(text);
  }
  const Date parsed{nanoseconds{secondsValue * 1'000'000'000 + fraction}};
  return roundedToMillisecond(parsed);
}

json intervalsJSON(const std::vector<AwakeInterval>& intervals) {
  json array = json::array();
  for (const AwakeInterval& interval : intervals) {
    array.push_back(json::array({dateText(interval.start), dateText(interval.end)}));
  }
  return array;
}

std::vector<AwakeInterval> intervalsFromJSON(const json& value) {
  if (!value.is_array()) {
    throw DecodeError("expected an array of intervals");
  }
  std::vector<AwakeInterval> intervals;
  intervals.reserve(value.size());
  for (const json& pair : value) {
    if (!pair.is_array() || pair.size() < 2) {
      throw DecodeError("an interval is an array of two dates");
    }
    intervals.push_back({dateFromJSON(pair[0]), dateFromJSON(pair[1])});
  }
  return intervals;
}

Uuid uuidFromJSON(const json& value) {
  const std::optional<Uuid> uuid = Uuid::parse(asString(value));
  if (!uuid) {
    throw DecodeError("not a UUID");
  }
  return *uuid;
}

Date dateFromJSON(const json& value) {
  if (!value.is_string()) {
    throw DecodeError("a date is a string");
  }
  return parseDate(value.get_ref<const std::string&>());
}

json lineJSON(const HistoryLine& line) {
  return std::visit(
      [](const auto& record) -> json {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, RunRecord>) {
          return runJSON(record);
        } else {
          return sessionJSON(record);
        }
      },
      line.record);
}

std::string encodeLine(const HistoryLine& line) { return compactText(lineJSON(line)); }

std::optional<HistoryLine> decodeLine(std::string_view bytes) {
  const json object = json::parse(bytes, nullptr, false);
  if (!object.is_object()) {
    return std::nullopt;
  }
  try {
    return lineFromJSON(object);
  } catch (const std::exception&) {
    // Every failure of a line's rules means the same: the line is unreadable.
    return std::nullopt;
  }
}

DecodedLines decodeLines(std::string_view bytes) {
  DecodedLines decoded;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos) {
      end = bytes.size();
    }
    if (end > from) {
      if (std::optional<HistoryLine> line = decodeLine(bytes.substr(from, end - from))) {
        decoded.lines.push_back(std::move(*line));
      } else {
        ++decoded.unreadable;
      }
    }
    from = end + 1;
  }
  return decoded;
}

std::string compactText(const json& value) {
  // nlohmann writes a non-finite number as null; a record never holds one by the time it gets
  // here (finiteNumber), and the strict handler catches invalid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::string prettyText(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::strict);
}

}  // namespace pierwick::HistoryCodec
