// Sandbox denial records and the recognisers of their raw text.
#include "core/sandbox/sandbox_denial.h"

#include "core/base/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pierwick {

namespace {

using Operation = SandboxDenial::Operation;

// A compiled pattern, shared by all threads: a RegexPattern may be used concurrently, a
// matcher may not, so each search makes its own.
class Pattern {
public:
  Pattern(const char* text, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text),
                                              caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                                              parseError, status));
    if (U_FAILURE(status)) {
      std::abort();  // the patterns are constants of the program
    }
  }

  // The groups of the first match, group 0 first, "" for a group that took no part; or nothing.
  std::optional<std::vector<std::string>> captures(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) {
      return std::nullopt;
    }
    std::vector<std::string> groups;
    for (std::int32_t group = 0; group <= matcher->groupCount(); ++group) {
      std::string utf8;
      if (matcher->start(group, status) >= 0) {
        matcher->group(group, status).toUTF8String(utf8);
      }
      groups.push_back(std::move(utf8));
    }
    return groups;
  }

private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& logMessagePattern() {
  static const Pattern pattern(
      R"(^(?:\d+ duplicate reports? for )?(?:Sandbox|System Policy): (.+?)\((\d+)\) deny\(\d+\) (\S+)(?: (.*))?$)",
      false);
  return pattern;
}

const Pattern& nodePattern() {
  static const Pattern pattern(
      R"((?:EPERM: operation not permitted|EACCES: permission denied), (\w+) '(/[^']*)')", true);
  return pattern;
}

const Pattern& pythonPattern() {
  static const Pattern pattern(
      R"((?:\[Errno (?:1|13)\] )?(?:Operation not permitted|Permission denied): ['"](/[^'"]*)['"])",
      true);
  return pattern;
}

// "cat: /x: Permission denied", and GNU's "touch: cannot touch '/x': Permission denied".
const Pattern& toolPattern() {
  static const Pattern pattern(
      R"(^([\w./-]+): (?:cannot [^'/]*)?'?(/.*?)'?: (?:Operation not permitted|Permission denied))",
      true);
  return pattern;
}

// Case-insensitive search for a lower-case ASCII needle, without copying the haystack.
bool containsFolded(std::string_view haystack, std::string_view needle) {
  const auto found = std::search(
      haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char left, char right) {
        const char lower = left >= 'A' && left <= 'Z' ? static_cast<char>(left + 32) : left;
        return lower == right;
      });
  return found != haystack.end();
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  for (char& character : lower) {
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character + 32);
    }
  }
  return lower;
}

std::optional<std::int32_t> parsePid(std::string_view digits) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return pid;
}

bool isHexText(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// The audit system writes a text it does not trust (spaces, quotes) as bare hexadecimal.
std::string auditText(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (!isHexText(value)) {
    return std::string(value);
  }
  std::string decoded;
  for (std::size_t index = 0; index < value.size(); index += 2) {
    unsigned byte = 0;
    std::from_chars(value.data() + index, value.data() + index + 2, byte, 16);
    decoded += static_cast<char>(byte);
  }
  return decoded;
}

// key=value pairs of one audit record, in order; a quoted value may hold blanks.
std::vector<std::pair<std::string_view, std::string_view>> auditFields(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && text[position] == ' ') {
      ++position;
    }
    const std::size_t equals = text.find('=', position);
    const std::size_t blank = text.find(' ', position);
    if (equals == std::string_view::npos || (blank != std::string_view::npos && blank < equals)) {
      if (blank == std::string_view::npos) {
        break;
      }
      position = blank + 1;
      continue;
    }
    const std::string_view key = text.substr(position, equals - position);
    std::size_t end = 0;
    if (equals + 1 < text.size() && text[equals + 1] == '"') {
      const std::size_t close = text.find('"', equals + 2);
      end = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      end = text.find(' ', equals + 1);
      if (end == std::string_view::npos) {
        end = text.size();
      }
    }
    fields.emplace_back(key, text.substr(equals + 1, end - equals - 1));
    position = end;
  }
  return fields;
}

std::optional<std::string_view> field(
    const std::vector<std::pair<std::string_view, std::string_view>>& fields,
    std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) {
      return value;
    }
  }
  return std::nullopt;
}

Operation operationOfBlockers(std::string_view blockers) {
  // Several blockers are joined by commas; the first names the access.
  const std::string_view first = blockers.substr(0, blockers.find(','));
  if (first == "fs.read_file" || first == "fs.read_dir" || first == "fs.execute") {
    return Operation::read;
  }
  if (first.starts_with("fs.") && first != "fs.ioctl_dev") {
    return Operation::write;
  }
  return Operation::other;
}

constexpr std::size_t maximumDomains = 4096;

}  // namespace

std::string_view operationName(Operation operation) {
  switch (operation) {
    case Operation::read:
      return "read";
    case Operation::write:
      return "write";
    case Operation::other:
      return "other";
  }
  return "other";
}

void to_json(json& value, const SandboxDenial& denial) {
  value = json{
      {"evidence", denial.evidence == SandboxDenial::Evidence::system ? "system" : "appReported"},
      {"app", denial.app},
      {"path", denial.path},
      {"operation", std::string(operationName(denial.operation))},
      {"process", denial.process},
      {"date", denial.date}};
  putOptional(value, "location", denial.location);
}

void from_json(const json& value, SandboxDenial& denial) {
  const auto evidence = getRequired<std::string>(value, "evidence");
  if (evidence == "system") {
    denial.evidence = SandboxDenial::Evidence::system;
  } else if (evidence == "appReported") {
    denial.evidence = SandboxDenial::Evidence::appReported;
  } else {
    throw DecodeError("unknown denial evidence \"" + evidence + "\"");
  }
  denial.app = getRequired<AppID>(value, "app");
  denial.path = getRequired<std::string>(value, "path");
  const auto operation = getRequired<std::string>(value, "operation");
  if (operation == "read") {
    denial.operation = Operation::read;
  } else if (operation == "write") {
    denial.operation = Operation::write;
  } else if (operation == "other") {
    denial.operation = Operation::other;
  } else {
    throw DecodeError("unknown denial operation \"" + operation + "\"");
  }
  denial.process = getRequired<std::string>(value, "process");
  denial.date = getRequired<Date>(value, "date");
  denial.location = getOptional<ProtectedLocation>(value, "location");
}

const std::set<std::string, std::less<>>& SandboxDenialParser::writeWords() {
  static const std::set<std::string, std::less<>> words = {
      "write",    "mkdir",   "unlink", "rename", "rmdir", "touch",    "cp", "mv",  "rm",
      "copyfile", "symlink", "chmod",  "chown",  "utime", "truncate", "ln", "tee", "makedirs"};
  return words;
}

std::optional<SandboxDenialParser::LogEvent> SandboxDenialParser::parseAuditEvent(
    std::string_view line, Domains& domains) {
  if (line.size() > maximumLogLineBytes || !line.starts_with("{") ||
      line.find("LANDLOCK_") == std::string_view::npos) {
    return std::nullopt;
  }
  const json event = json::parse(line, nullptr, false);
  if (!event.is_object()) {
    return std::nullopt;
  }
  const auto message = event.find("MESSAGE");
  if (message == event.end() || !message->is_string()) {
    return std::nullopt;
  }
  std::string text = message->get<std::string>();
  // journald puts the record's type name before its text; older ones keep it in a field only.
  const auto typeName = event.find("_AUDIT_TYPE_NAME");
  if (!text.starts_with("LANDLOCK_") && typeName != event.end() && typeName->is_string()) {
    text = typeName->get<std::string>() + " " + text;
  }
  return parseAuditMessage(text, domains);
}

std::optional<SandboxDenialParser::LogEvent> SandboxDenialParser::parseAuditMessage(
    std::string_view message, Domains& domains) {
  const std::size_t space = message.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view type = message.substr(0, space);
  const std::string_view text = message.substr(space + 1);
  const auto fields = auditFields(text);
  const auto domain = field(fields, "domain");
  if (!domain) {
    return std::nullopt;
  }
  if (type == "LANDLOCK_DOMAIN") {
    const auto status = field(fields, "status");
    const auto pid = field(fields, "pid");
    if (status == "allocated" && pid) {
      if (const auto number = parsePid(*pid)) {
        if (domains.creators.size() >= maximumDomains) {
          domains.creators.erase(domains.creators.begin());
        }
        const auto comm = field(fields, "comm");
        domains.creators[std::string(*domain)] = {*number, comm ? auditText(*comm) : ""};
      }
    } else if (status == "deallocated") {
      domains.creators.erase(std::string(*domain));
    }
    return std::nullopt;
  }
  if (type != "LANDLOCK_ACCESS") {
    return std::nullopt;
  }
  const auto creator = domains.creators.find(std::string(*domain));
  const auto blockers = field(fields, "blockers");
  if (creator == domains.creators.end() || !blockers) {
    return std::nullopt;
  }
  LogEvent event{creator->second.first, creator->second.second, operationOfBlockers(*blockers), ""};
  if (event.operation == Operation::other) {
    const std::size_t start = text.find("blockers=");
    event.path = std::string(text.substr(start + 9));
    return event;
  }
  const auto path = field(fields, "path");
  if (!path) {
    return std::nullopt;
  }
  event.path = auditText(*path);
  if (const auto name = field(fields, "name")) {
    event.path += "/" + auditText(*name);
  }
  if (!event.path.starts_with("/")) {
    return std::nullopt;
  }
  return event;
}

std::optional<SandboxDenialParser::LogEvent> SandboxDenialParser::parseLogMessage(
    std::string_view message) {
  const auto groups = logMessagePattern().captures(message);
  if (!groups) {
    return std::nullopt;
  }
  const auto pid = parsePid((*groups)[2]);
  if (!pid) {
    return std::nullopt;
  }
  const std::string& operationText = (*groups)[3];
  const std::string& argument = (*groups)[4];
  LogEvent event{*pid, (*groups)[1], Operation::other, ""};
  if (operationText.starts_with("file-read") || operationText.starts_with("file-write")) {
    std::string target = argument;
    if (target.starts_with("path:")) {
      target.erase(0, 5);
      const std::size_t attribute = target.find(" xattr:");
      if (attribute != std::string::npos) {
        target.resize(attribute);
      }
    }
    if (!target.starts_with("/")) {
      return std::nullopt;
    }
    event.operation = operationText.starts_with("file-read") ? Operation::read : Operation::write;
    event.path = std::move(target);
    return event;
  }
  event.path = argument.empty() ? operationText : operationText + " " + argument;
  return event;
}

namespace {

// Every refusal the recognisers read holds "perm" in some letter case ("Operation not
// permitted", "Permission denied", "EPERM") or "EACCES". memchr finds the few places where such
// a word could start, so a line without them costs hardly more than finding its end.
bool mayHoldRefusalWord(std::string_view line) {
  for (const char first : {'p', 'P'}) {
    const char* position = line.data();
    const char* end = line.data() + line.size();
    while (end - position >= 4) {
      const void* found =
          std::memchr(position, first, static_cast<std::size_t>(end - position - 3));
      if (found == nullptr) {
        break;
      }
      const char* word = static_cast<const char*>(found);
      if ((word[1] | 0x20) == 'e' && (word[2] | 0x20) == 'r' && (word[3] | 0x20) == 'm') {
        return true;
      }
      position = word + 1;
    }
  }
  return line.find("EACCES") != std::string_view::npos;
}

}  // namespace

bool SandboxDenialParser::mayReportDenial(std::string_view line) {
  if (!mayHoldRefusalWord(line)) {
    return false;
  }
  return containsFolded(line, "operation not permitted") ||
         containsFolded(line, "permission denied") ||
         line.find("EPERM") != std::string_view::npos ||
         line.find("EACCES") != std::string_view::npos;
}

std::optional<SandboxDenialParser::AppReported> SandboxDenialParser::parseAppReported(
    std::string_view line) {
  line = line.substr(0, maximumLogLineBytes);
  if (!mayReportDenial(line)) {
    return std::nullopt;
  }
  const auto isWriteWord = [](std::string_view word) { return writeWords().contains(word); };
  if (const auto groups = nodePattern().captures(line)) {
    return AppReported{(*groups)[2],
                       isWriteWord((*groups)[1]) ? Operation::write : Operation::read};
  }
  if (const auto groups = pythonPattern().captures(line)) {
    const std::string lower = lowercased(line);
    const bool writes = std::ranges::any_of(writeWords(), [&](const std::string& word) {
      return lower.find(word + "(") != std::string::npos ||
             lower.find(" " + word + " ") != std::string::npos;
    });
    return AppReported{(*groups)[1], writes ? Operation::write : Operation::read};
  }
  if (const auto groups = toolPattern().captures(line)) {
    const std::string& tool = (*groups)[1];
    const std::string name =
        tool.substr(tool.rfind('/') == std::string::npos ? 0 : tool.rfind('/') + 1);
    return AppReported{(*groups)[2], isWriteWord(name) ? Operation::write : Operation::read};
  }
  return std::nullopt;
}

}  // namespace pierwick
