#include "core/git/git_status_parser.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "core/base/text_trim.h"
#include "core/base/utc_seconds.h"
#include "core/logs/styled_line.h"

namespace pierwick::GitStatusParser {
namespace {

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// The next NUL-terminated piece at or after `position`, skipping empty ones; empty at the end.
std::string_view nextPiece(std::string_view text, std::size_t& position) {
  while (position < text.size()) {
    const char* start = text.data() + position;
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', text.size() - position));
    const std::size_t length =
        nul == nullptr ? text.size() - position : static_cast<std::size_t>(nul - start);
    position += length + 1;
    if (length > 0) {
      return {start, length};
    }
  }
  return {};
}

// A decimal count after the sign git writes before it ("+3", "-0"); nothing without digits.
std::optional<std::int64_t> signedCount(std::string_view word) {
  if (word.size() < 2) {
    return std::nullopt;
  }
  const std::string_view digits = word.substr(1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return count;
}

struct AheadBehind {
  std::int64_t ahead;
  std::int64_t behind;
};

std::optional<AheadBehind> parseAheadBehind(std::string_view rest) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  while (position < rest.size()) {
    const std::size_t start = rest.find_first_not_of(' ', position);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(rest.find(' ', start), rest.size());
    words.push_back(rest.substr(start, end - start));
    position = end;
  }
  if (words.size() != 2) {
    return std::nullopt;
  }
  const auto ahead = signedCount(words[0]);
  const auto behind = signedCount(words[1]);
  if (!ahead || !behind) {
    return std::nullopt;
  }
  return AheadBehind{*ahead, *behind};
}

void countEntry(GitStatus& status, std::string_view line) {
  // "1 XY ..." or "2 XY ...": X is the index side, Y the working tree; "." is unchanged.
  if (line.size() >= 4) {
    if (line[2] != '.') {
      ++status.staged;
    }
    if (line[3] != '.') {
      ++status.changed;
    }
  }
  ++status.dirty;
}

struct BranchHeaders {
  std::string_view oid;
  std::optional<std::string_view> head;
  bool sawUpstream = false;
  bool sawAheadBehind = false;
};

// A later header of one kind overwrites an earlier one.
void readHeader(std::string_view line, BranchHeaders& headers, GitStatus& status) {
  if (startsWith(line, "# branch.oid ")) {
    headers.oid = line.substr(13);
  } else if (startsWith(line, "# branch.head ")) {
    headers.head = line.substr(14);
  } else if (startsWith(line, "# branch.upstream ")) {
    status.upstream = decodeUTF8Lossy(line.substr(18));
    headers.sawUpstream = true;
  } else if (startsWith(line, "# branch.ab ")) {
    if (const auto counts = parseAheadBehind(line.substr(12))) {
      status.ahead = counts->ahead;
      status.behind = counts->behind;
      headers.sawAheadBehind = true;
    }
  }
}

// The instant of "yyyy-MM-ddTHH:mm:ss" followed by "Z" or "±hh:mm".
std::optional<Date> parseCommitDate(std::string_view text) {
  std::optional<UTCSeconds> instant;
  if (text.ends_with('Z')) {
    instant = parseUTCSeconds(text, SecondFractions::refused);
  } else if (text.size() > 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
             text[text.size() - 3] == ':') {
    const std::string_view zone = text.substr(text.size() - 6);
    int hours = 0;
    int minutes = 0;
    const auto hoursRead = std::from_chars(zone.data() + 1, zone.data() + 3, hours);
    const auto minutesRead = std::from_chars(zone.data() + 4, zone.data() + 6, minutes);
    if (hoursRead.ec != std::errc{} || hoursRead.ptr != zone.data() + 3 ||
        minutesRead.ec != std::errc{} || minutesRead.ptr != zone.data() + 6 || hours < 0 ||
        hours > 23 || minutes < 0 || minutes > 59) {
      return std::nullopt;
    }
    const std::string local = std::string(text.substr(0, text.size() - 6)) + "Z";
    instant = parseUTCSeconds(local, SecondFractions::refused);
    if (instant) {
      const std::chrono::minutes offset{hours * 60 + minutes};
      *instant -= zone[0] == '+' ? offset : -offset;
    }
  }
  // Dates before 1678 or after 2261 do not fit a Date's nanoseconds.
  constexpr auto earliest =
      std::chrono::floor<std::chrono::seconds>(Date::min()) + std::chrono::seconds{1};
  constexpr auto latest = std::chrono::floor<std::chrono::seconds>(Date::max());
  if (!instant || instant->time_since_epoch() < earliest.time_since_epoch() ||
      instant->time_since_epoch() > latest.time_since_epoch()) {
    return std::nullopt;
  }
  return Date{std::chrono::duration_cast<Date::duration>(instant->time_since_epoch())};
}

}  // namespace

GitStatus parse(std::string_view status, std::optional<std::string_view> log,
                std::optional<std::string> remote) {
  GitStatus result;
  result.remote = std::move(remote);
  BranchHeaders headers;
  std::size_t position = 0;
  for (std::string_view line = nextPiece(status, position); !line.empty();
       line = nextPiece(status, position)) {
    // One look at the first two bytes sorts a line; headers are rare, entries are many.
    if (line.size() < 2 || line[1] != ' ') {
      continue;
    }
    switch (line[0]) {
      case '#':
        readHeader(line, headers, result);
        break;
      case '1':
        countEntry(result, line);
        break;
      case '2':
        countEntry(result, line);
        nextPiece(status, position);  // the path it was moved or copied from
        break;
      case 'u':
        ++result.changed;
        ++result.dirty;
        break;
      case '?':
        ++result.untracked;
        ++result.dirty;
        break;
      default:
        break;
    }
  }
  result.upstreamGone = headers.sawUpstream && !headers.sawAheadBehind;
  if (headers.head == "(detached)") {
    result.detached = true;
    result.branch = decodeUTF8Lossy(headers.oid.substr(0, 7));
  } else if (headers.head) {
    result.branch = decodeUTF8Lossy(*headers.head);
  }
  if (log) {
    result.lastCommit = parseCommit(*log);
  }
  return result;
}

std::optional<GitCommit> parseCommit(std::string_view log) {
  const std::string decoded = decodeUTF8Lossy(log);
  std::string_view text = decoded;
  while (const std::size_t length = leadingLineBreakLength(text)) {
    text.remove_prefix(length);
  }
  while (const std::size_t length = trailingLineBreakLength(text)) {
    text.remove_suffix(length);
  }
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\0', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (fields.size() != 4 || fields[0].empty()) {
    return std::nullopt;
  }
  const auto date = parseCommitDate(fields[3]);
  if (!date) {
    return std::nullopt;
  }
  return GitCommit{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), *date};
}

}  // namespace pierwick::GitStatusParser
